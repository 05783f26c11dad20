// Where a program's parts lie, in the file and in memory, as a writer of the file needs them
// (inside pe/ alone; resource_writer.h is the API): header fields, section spans, the debug
// directory's records, and whether the old resource section may be rebuilt where it is.
// Every function here reads `file` only within the headers ReadPeFile read into `image`,
// unless it says otherwise, and writes nothing.
#pragma once

#include "pe/pe_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorlinde::pe {

// `value` rounded up to a multiple of `alignment` (not 0).
inline std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// How much address space a section takes: its virtual size, or its file size when the
// virtual size is 0 (as old linkers write it).
std::uint64_t VirtualExtent(const Section& section);

// The addresses a section may be taken to cover: its virtual extent, or its file size where
// that is larger (a damaged header, which some readers map whole), aligned. Nothing new is
// put there.
std::uint64_t Span(const Section& section, std::uint32_t sectionAlignment);

// Where the image ends in memory: the end of its last section, aligned, with section
// `changed` taking `changedExtent` bytes.
std::uint64_t ImageEnd(const PeFile& image, std::size_t changed, std::uint64_t changedExtent);

// The file offset of section `index`'s header.
std::uint64_t SectionHeaderAt(const PeFile& image, std::size_t index);

// The file offset of the COFF file header, which the optional header follows.
std::uint64_t FileHeaderAt(const PeFile& image);

// A debug directory entry: where it lies in the file, and where the record it describes lies
// in memory (0 when not mapped) and in the file (0 when not in the file).
struct DebugEntry {
    std::uint64_t at = 0;
    std::uint32_t recordRva = 0;
    std::uint32_t recordOffset = 0;
};

// Every entry of the debug directory, read through BytesAtRva; nullopt when the directory
// lies outside the file or holds more than 4096 entries: then where its records lie is not
// known.
std::optional<std::vector<DebugEntry>> DebugEntries(std::string_view file, const PeFile& image);

// Whether the resource section `index` holds the resource tree at `treeRva` and nothing else
// a program refers to, so that it may be rebuilt where it is: no entry point, no directory
// overlapping it, no debug record in it (by address or by file offset; `debug` as
// DebugEntries gives them), no symbol table, and no byte that is not zero outside the tree's
// own extent and its resources' data (the tree is read through ReadResourceTree).
bool HoldsResourcesAlone(std::string_view file, const PeFile& image, const std::optional<std::vector<DebugEntry>>& debug,
                         std::size_t index, std::uint32_t treeRva);

}  // namespace quorlinde::pe
