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

struct Section {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

// How many of `section`'s bytes come from the file: the loader copies min(rawSize,
// virtualSize) bytes from rawOffset (rawSize when virtualSize is 0, as old linkers write it)
// and fills the rest of the section with zeros. The file's bytes past that count (alignment
// padding, or the next section's) are never the section's: every read below applies this
// rule, so bytes past a section's file-backed part read as zeros at run time, and here as
// nothing, never as other bytes of the file.
std::uint32_t FileBackedSize(const Section& section);

// The file bytes of `section`: its FileBackedSize bytes from rawOffset, fewer where the file
// ends first (empty when it ends before them).
std::string_view SectionFileBytes(std::string_view file, const Section& section);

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
    std::uint32_t descriptorRva = 0;  // delay-loaded: the descriptor that names it; else 0
};

struct Export {
    std::string name;  // empty for an export by ordinal only
    std::uint32_t ordinal = 0;
    std::uint32_t rva = 0;
    std::string forwarder;  // "Library.Function" when the export forwards there: `rva` is no code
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
    // The slots of Control Flow Guard's check and dispatch functions, as the load configuration
    // names them (addresses, not relative); 0 where it names none or cannot be read.
    std::uint64_t guardCheckSlot = 0;
    std::uint64_t guardDispatchSlot = 0;
    std::string exportName;           // the name the export directory gives the module
    std::vector<Export> exports;      // at most 65536
    // Where the headers lie in the file and how sections are aligned, for a writer that
    // changes them (pe/resource_writer.h).
    std::uint32_t optionalHeaderOffset = 0;
    std::uint32_t sectionTableOffset = 0;
    std::uint32_t directoryTableOffset = 0;  // the data directories
    std::uint32_t directoryCount = 0;        // as many as the header declares, at most 16
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
};

// Resource type of raw data (RT_RCDATA): a text when its identifier is an integer.
inline constexpr std::uint32_t RawDataType = 10;

// The largest file a PE can be: its offsets and sizes have 32 bits.
inline constexpr std::uint64_t LargestPeFile = std::uint64_t{1} << 32;

// The directories a caller needs read. A damaged directory that is read fails the read; one
// that is not read cannot (extract needs the resources alone).
enum class Directories { All, ResourcesOnly };

// Reads the PE file held in `file`.
//
// Reads:  `file`, any bytes, at most once per byte of each table, in bounded work: at most
//         96 sections, 65536 texts (RT_RCDATA resources with integer identifiers), 2^20
//         resource directory entries in all, 65536 imports and exports, names of 256
//         characters. Each data directory within its stated size; the import, delay-load
//         import, export and load configuration directories only when `read` is All.
// Writes: `image` (its resources view `file`, which must outlive it), or `error`, a short
//         reason that names the directory and the address where one is damaged, such as
//         "import table at RVA 0x2000: library name at RVA 0x9000 outside the file".
// Never:  reads outside `file` or past a section's file-backed part (FileBackedSize), loops
//         on a cycle in the resource tree, or throws on malformed input.
bool ReadPeFile(std::string_view file, PeFile& image, std::string& error, Directories read = Directories::All);

// The delay-load imports that FindDelayImports found.
struct FoundDelayImports {
    std::vector<Import> imports;  // of each descriptor found, in the file's order (at most 65536)
    bool stopped = false;         // the search ended at its bound: later descriptors were not looked for
};

// The delay-load descriptors a linker left in the image without naming them in the delay-load
// directory (GNU ld leaves that directory empty; mingw-w64's delay-load import libraries put
// the descriptor among the sections' bytes), found by their structure rather than by any
// name: a 4-byte-aligned 32-byte record whose attributes are 0 or 1, whose addresses of the
// module handle, address table and name table lie in the image (the handle in a section),
// whose bound and unload tables are absent or in the image, whose library name is a
// terminated text that `wanted` accepts, whose name table names at least one function (by
// hint and name, or by ordinal) and whose address table holds a slot for each in the file.
//
// Reads:  the file-backed part of every section that is not discardable, in bounded work: the
//         functions of at most 16 records that name a wanted library, 65536 imports in all.
// Writes: nothing; returns the imports of each descriptor found (slotRva: its address table's
//         entry), and whether the search stopped at its bound.
// Never:  fails or reads outside `file`: a record that is no whole descriptor is passed over.
FoundDelayImports FindDelayImports(std::string_view file, const PeFile& image,
                                   bool (*wanted)(std::string_view library));

// How many of a file's first bytes ReadPeFile reads, judged from `start`, the file's first
// bytes (all of them, or only some): its headers and every section's file-backed part.
//
// Reads:  `start`. When the count is more than start.size(), the headers lie further: read
//         that many bytes (or to the end of the file) and ask again.
// Writes: `error`: why, when nullopt; else empty.
// Never:  asks for more than LargestPeFile bytes: a file whose headers show it is no PE
//         file, or whose headers or sections end past 4 GiB, gets nullopt as soon as the
//         bytes that show it are given.
std::optional<std::uint64_t> PeFileExtent(std::string_view start, std::string& error);

// The file offset of data directory `index`'s entry (ExportDirectoryIndex and the rest, in
// pe/format.h), when the header declares that many directories.
//
// Reads:  `image` alone (its directoryTableOffset and directoryCount), not the file.
// Writes: nothing.
// Never:  checks that the entry lies in a file: a caller that reads it checks that itself.
std::optional<std::uint64_t> DirectoryEntry(const PeFile& image, std::uint32_t index);

// The file bytes of the section that holds relative virtual address `rva`, from `rva` to the
// end of the section's file-backed part (see FileBackedSize); nullopt when `rva` lies in no
// section or past its file-backed part.
std::optional<std::string_view> BytesFromRva(std::string_view file, const PeFile& image, std::uint32_t rva);

// The text at `rva` up to its terminating zero (at most `longest` characters), where the zeros
// past a section's file-backed part count as zeros; nullopt when `rva` lies in no section or
// no zero ends the text in time.
std::optional<std::string_view> TextAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                          std::size_t longest = 256);

// The file bytes that hold `size` bytes at relative virtual address `rva`, when the
// file-backed part of one section holds them all; nullopt otherwise.
std::optional<std::string_view> BytesAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                           std::uint32_t size);

// The fields that the base relocation directory has the loader fix up when the image does not
// sit at its preferred base: the RVA of each pointer-sized field it names (HIGHLOW on PE32,
// DIR64 on PE32+), sorted, each once. Every absolute address a linker puts in a relocatable
// image is such a field, so a pointer-sized value elsewhere is no address the image holds.
//
// Reads:  the directory within its stated size, at most 2^22 fields.
// Writes: nothing.
// Never:  gives a partial list: nullopt when the image has no table, its relocations are
//         stripped, a block is damaged, a fix-up of another kind appears, or the bound is hit.
std::optional<std::vector<std::uint32_t>> RelocatedPointers(std::string_view file, const PeFile& image);

}  // namespace quorlinde::pe
