// Reading Windows executables (PE32 and PE32+: .exe and .dll) from their bytes: headers,
// sections and resources. Portable and hardened: every offset, size and count in a file is
// checked before it is used, every walk is bounded, and a malformed file is an error with a
// reason, never a crash or a read outside the bytes given. Nothing here maps, loads or runs
// an image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde::pe {

enum class Machine { X86, X64, Arm64 };

// "x86", "x64" or "arm64".
const char* MachineName(Machine machine);

struct Section {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

// One resource with an integer type and identifier, in one language.
struct Resource {
    std::uint32_t type = 0;
    std::uint32_t identifier = 0;
    std::uint32_t language = 0;
    std::string_view bytes;  // into the file given to ReadPeFile
};

// One imported function: by name, or by ordinal when `name` is empty.
struct Import {
    std::string library;
    std::string name;
    std::uint16_t ordinal = 0;
    std::uint32_t slotRva = 0;  // the import address table entry the loader fills in
};

struct Export {
    std::string name;  // empty for an export by ordinal only
    std::uint32_t ordinal = 0;
    std::uint32_t rva = 0;
};

struct PeFile {
    Machine machine = Machine::X86;
    bool isPe32Plus = false;
    bool isDll = false;
    bool relocationsStripped = false;  // the image must sit at imageBase
    std::uint64_t imageBase = 0;
    std::uint32_t entryRva = 0;        // 0 when there is no entry point
    std::uint32_t imageSize = 0;       // in memory, headers included
    std::uint32_t headersSize = 0;     // the headers' bytes in the file
    std::uint32_t relocationsRva = 0;  // the base relocation table, 0 when there is none
    std::uint32_t relocationsSize = 0;
    std::vector<Section> sections;
    std::vector<Resource> resources;  // named types or identifiers are left out
    std::vector<Import> imports;      // at most 65536
    std::vector<Import> delayImports;  // delay-loaded (slotRva: the delay-load address table's entry)
    std::uint32_t exceptionRva = 0;    // the exception directory (.pdata), 0 when there is none
    std::uint32_t exceptionSize = 0;
    std::string exportName;           // the name the export directory gives the module
    std::vector<Export> exports;      // at most 65536
};

// Resource type of raw data (RT_RCDATA).
inline constexpr std::uint32_t RawDataType = 10;

// Reads the PE file held in `file`.
//
// Reads:  `file`, any bytes, at most once per byte of each table, in bounded work: at most
//         96 sections, 65536 resources, imports and exports, names of 256 characters.
// Writes: `image` (its resources view `file`, which must outlive it), or `error`, a short
//         reason such as "not a PE file: no MZ header" or "resource data outside the file".
// Never:  reads outside `file`, loops on a cycle in the resource tree, or throws on
//         malformed input.
bool ReadPeFile(std::string_view file, PeFile& image, std::string& error);

// The text at `rva` up to its terminating zero (at most `longest` characters); nullopt when
// the file holds no terminated text there.
std::optional<std::string_view> TextAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                          std::size_t longest = 256);

// The file bytes that hold `size` bytes at relative virtual address `rva`, when one section
// holds them all in the file; nullopt otherwise.
std::optional<std::string_view> BytesAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                           std::uint32_t size);

}  // namespace quorlinde::pe
