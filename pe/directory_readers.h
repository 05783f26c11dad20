// What the readers of the data directories share, inside pe/ alone (pe_file.h is the API):
// a directory as the optional header places it, the one address map, and one reader per
// directory, each in a file of its own. Each reader reads its directory within its stated
// size, appends what it finds to `image`, and fails with a reason that places the damage.
#pragma once

#include "pe/failure.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlinde::pe {

// The whole image as read (pe_file.h); the readers fill it.
struct PeFile;

// The longest library, function or forwarder name read.
inline constexpr std::size_t LongestName = 256;

// A data directory where the optional header puts it; absent when its address is 0.
struct Directory {
    const char* name = "";  // as messages name it: "import table"
    std::uint32_t rva = 0;
    std::uint32_t size = 0;

    // Fails with `reason`, placed: "import table at RVA 0x2000: <reason>".
    bool Fail(std::string& error, const std::string& reason) const {
        return pe::Fail(error, std::string(name) + " at RVA " + Hex(rva) + ": " + reason);
    }
    // The directory's bytes, or a failure when its stated size does not lie in the file.
    std::optional<std::string_view> Bytes(std::string_view file, const PeFile& image, std::string& error) const;
};

// Where relative virtual address `rva` lies in the image as the loader maps it.
struct Location {
    std::string_view fileBytes;  // from `rva` to the end of its section's file-backed part
    bool zerosFollow = false;    // the section goes on in memory after them, as zeros
};

// The one address map: every read by address goes through here (pe_file.cpp).
// Reads:  `image`'s sections, and `file` only to learn where it ends. Writes nothing.
// Never:  maps `rva` to bytes past its section's file-backed part; nullopt when `rva` lies in
//         no section.
std::optional<Location> Locate(std::string_view file, const PeFile& image, std::uint32_t rva);

// The import directory `table` (imports.cpp).
// Reads:  `bytes` through the address map: each library's lookup table, at most 65536 imports.
// Writes: image.imports, or `error`.
// Never:  reads outside `bytes` or past the directory's stated size.
bool ReadImports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error);

// The delay-load import directory `table` (imports.cpp).
// Reads:  `bytes` through the address map: its descriptors up to an empty one, and their
//         libraries' name tables. Writes: image.delayImports, or `error`.
// Never:  reads outside `bytes` or past the directory's stated size.
bool ReadDelayImports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error);

// The export directory `table` (exports.cpp).
// Reads:  `bytes` through the address map: its address, name and ordinal tables, at most
//         65536 exports. Writes: image.exportName and image.exports, or `error`.
// Never:  reads outside `bytes`.
bool ReadExports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error);

// The load configuration directory `table` (load_config.cpp).
// Reads:  `bytes` through the address map, within the directory's stated size and the
//         structure's own. Writes: image.guardCheckSlot and image.guardDispatchSlot.
// Never:  fails: a directory that does not hold a field leaves it 0 (the analysis then
//         trusts no slot), since nothing else needs it.
void ReadLoadConfig(std::string_view bytes, PeFile& image, const Directory& table);

// The resource directory `table` (resource_directory.cpp).
// Reads:  the tree within the directory's stated size, in bounded work, and each resource's
//         data through the address map. Writes: image.resources (integer types and
//         identifiers only), or `error`.
// Never:  reads outside `bytes`, or loops on a cycle in the tree.
bool ReadResourceDirectory(std::string_view bytes, PeFile& image, const Directory& table, std::string& error);

}  // namespace quorlinde::pe
