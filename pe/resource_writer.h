// Writing a program's resources back: the resource section is rebuilt from a list of
// resources and the file around it is kept, byte for byte, except for the header fields that
// describe the new section (the section table, SizeOfImage, SizeOfInitializedData, the
// resource data directory and the checksum).
//
// Where the new section goes:
// - In place, when the old resource section holds the resource tree alone (the tree starts
//   at the section's start, no other directory and no entry point lie in it, it holds no
//   code) and the new tree fits: within the section's bytes in the file,
//   or past them when nothing follows them in the file; and, when another section follows in
//   memory, within the old section's aligned size (sections stay contiguous); and the
//   program still reads as before once it is rebuilt (no table that a directory reaches
//   only through another lies in the old section).
// - Otherwise in a new section ".rsrc" (".rsrc2", ... when that name is taken) after the
//   last one, whose bytes follow the last section's in the file, so that every byte of the
//   sections keeps its offset; the old section's bytes stay, no longer referenced by the
//   resource directory. Data after the last section (an overlay: an installer's payload, COFF
//   symbols) moves behind the new section, where a program that finds it at the end of its
//   sections still finds it, and the header fields that give its file offset (the symbol
//   table, debug records) follow it. This needs room for one more section header within the
//   headers; a program without it is refused.
//
// "Nothing else" in the old section means: no entry point, no data directory overlapping it,
// no debug record in it (by address or by file offset), no symbol table, and no byte that is
// not zero outside the tree's own extent and its resources' data.
#pragma once

#include "pe/pe_file.h"
#include "pe/resource_tree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde::pe {

// The security directory's certificate table: a file offset and size, not an RVA.
struct CertificateTable {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// The program's digital signature, when its security directory names one; nullopt otherwise.
std::optional<CertificateTable> SignatureOf(std::string_view file, const PeFile& image);

struct ResourceWriteOptions {
    // A signed program is refused unless this is set; then its security directory is
    // cleared, and the certificates are dropped when they end the file.
    bool removeSignature = false;
};

// What WriteResources did, for the user.
struct ResourceWriteReport {
    bool inPlace = false;           // the old section was rebuilt, rather than a new one added
    std::string sectionName;        // of the section that holds the resources now
    bool signatureRemoved = false;
    bool checksumUpdated = false;   // the header had a checksum, now recomputed
    std::uint64_t overlayMoved = 0; // bytes of data after the last section moved behind the new one
};

// The program `file` (read into `image` by ReadPeFile) with its resources replaced by `items`.
//
// Reads:  `file`, `image` and `items` (see BuildResourceSection).
// Writes: `output`, the whole new file, and `report`; or `error`, a reason for the user such as
//         "no room in the headers for another section header". SizeOfImage becomes the end of
//         the last section, aligned; the checksum is recomputed when it was set (not zero).
// Never:  moves or changes a byte outside the resource section and those header fields
//         (certificates removed at the end of the file, and the overlay moved with the file
//         offsets that point into it, excepted), or reads outside `file`.
bool WriteResources(std::string_view file, const PeFile& image, const std::vector<ResourceItem>& items,
                    const ResourceWriteOptions& options, std::string& output, ResourceWriteReport& report,
                    std::string& error);

}  // namespace quorlinde::pe
