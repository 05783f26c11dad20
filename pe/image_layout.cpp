/*
 * Answers a file writer's questions about layout: how far each section reaches in memory, where
 * the image ends, where headers and debug records lie, and whether the resource section may be
 * rebuilt in place. HoldsResourcesAlone runs its checks in turn, from cheap header tests (start
 * address, code flags, entry point, other directories, debug records, symbol table) to a full
 * reading of the resource tree. That last step, HoldsNothingButTheTree, builds the file ranges the
 * tree accounts for and demands zeros everywhere else in the section's raw bytes. Debug entries
 * come from DebugEntries, and an unknown debug layout makes the answer no.
 */
#include "pe/image_layout.h"

#include "pe/bytes.h"
#include "pe/format.h"
#include "pe/resource_tree.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quorlinde::pe {
namespace {

// A debug directory of more entries is not followed.
constexpr std::uint64_t MostDebugEntries = 4096;
// A section with either the executable flag or the code flag counts as code.
constexpr std::uint32_t Code = ImageScnMemExecute | ImageScnCntCode;  // executable, or holding code

// Whether every byte of section `section`'s file bytes that is not zero belongs to the
// resource tree: the `treeSize` bytes at its start, or a resource's data. Anything else there
// is data the tree does not describe, which a rebuild in place would wipe.
bool HoldsNothingButTheTree(std::string_view file, const PeFile& image, const Section& section, std::uint32_t treeSize) {
    std::vector<ResourceItem> items;
    std::string unread;
    // A tree that cannot be read is never rebuilt in place.
    if (!ReadResourceTree(file, image, items, unread)) return false;
    const std::uint64_t start = section.rawOffset;
    const std::uint64_t end = start + section.rawSize;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> covered{{start, start + treeSize}};
    for (const ResourceItem& item : items) {
        // Each resource's bytes are a view into `file`, so the pointer difference is its file
        // offset.
        const auto at = static_cast<std::uint64_t>(item.bytes.data() - file.data());
        covered.emplace_back(at, at + item.bytes.size());
    }
    // Sorted by start so that one sweep visits the gaps in order.
    std::sort(covered.begin(), covered.end());
    std::uint64_t next = start;  // the first byte not yet known to be the tree's or zero
    for (const auto& [from, to] : covered) {
        // Gap bytes up to the next range, clamped to the section's end, must be zero. With the
        // section at [0x400, 0x600), tree size 0x100 and one resource at [0x520, 0x540), bytes
        // 0x500 to 0x51F are checked, then next jumps to 0x540.
        for (; next < std::min(from, end); ++next) {
            if (file[next] != '\0') return false;
        }
        // max keeps next from moving back when ranges overlap or nest.
        next = std::max(next, to);
    }
    // The bytes after the last range, up to the section's end.
    for (; next < end; ++next) {
        if (file[next] != '\0') return false;
    }
    return true;
}

}  // namespace

std::uint64_t VirtualExtent(const Section& section) {
    // For example, virtualSize 0 with rawSize 0x200 gives 0x200.
    return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

std::uint64_t Span(const Section& section, std::uint32_t sectionAlignment) {
    // For example, virtual size 0x1200, raw size 0x1400 and alignment 0x1000 give 0x2000.
    return AlignUp(std::max<std::uint64_t>(VirtualExtent(section), section.rawSize), sectionAlignment);
}

// An index `changed` that matches no section leaves every section at its own Span.
std::uint64_t ImageEnd(const PeFile& image, std::size_t changed, std::uint64_t changedExtent) {
    std::uint64_t end = 0;
    for (std::size_t k = 0; k < image.sections.size(); ++k) {
        const Section& section = image.sections[k];
        const std::uint64_t span =
            k == changed ? AlignUp(changedExtent, image.sectionAlignment) : Span(section, image.sectionAlignment);
        // The largest end over all sections, not the last one's, since the table need not be
        // sorted.
        end = std::max(end, section.virtualAddress + span);
    }
    return end;
}

std::uint64_t SectionHeaderAt(const PeFile& image, std::size_t index) {
    return image.sectionTableOffset + SectionHeader::Size * index;
}

std::uint64_t FileHeaderAt(const PeFile& image) { return std::uint64_t{image.optionalHeaderOffset} - FileHeader::Size; }

std::optional<std::vector<DebugEntry>> DebugEntries(std::string_view file, const PeFile& image) {
    const std::optional<std::uint64_t> entry = DirectoryEntry(image, DebugDirectoryIndex);
    if (!entry) return std::vector<DebugEntry>{};
    const std::uint32_t rva = U32(file, *entry + DataDirectory::RelativeVirtualAddress);
    const std::uint32_t size = U32(file, *entry + DataDirectory::Size);
    // Only a zeroed entry means "no directory"; address 0 with a nonzero size goes on and fails in
    // BytesAtRva.
    if (rva == 0 && size == 0) return std::vector<DebugEntry>{};
    // A trailing partial entry is ignored: a size of 60 gives 2 entries (56 bytes).
    const std::uint64_t count = size / DebugDirectoryEntry::Size;
    // The cap keeps count * 28 at most 114688, so the narrowing cast below loses nothing.
    if (count > MostDebugEntries) return std::nullopt;
    const std::optional<std::string_view> table = BytesAtRva(file, image, rva, static_cast<std::uint32_t>(count * DebugDirectoryEntry::Size));
    if (!table) return std::nullopt;
    std::vector<DebugEntry> entries;
    // Entries are read from `file` by offset, so each DebugEntry's `at` is a file offset the
    // writer can patch.
    const auto start = static_cast<std::uint64_t>(table->data() - file.data());
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t at = start + k * DebugDirectoryEntry::Size;
        entries.push_back({at, U32(file, at + DebugDirectoryEntry::AddressOfRawData),
                           U32(file, at + DebugDirectoryEntry::PointerToRawData)});
    }
    return entries;
}

bool HoldsResourcesAlone(std::string_view file, const PeFile& image, const std::optional<std::vector<DebugEntry>>& debug,
                         std::size_t index, std::uint32_t treeRva) {
    const Section& section = image.sections[index];
    if (treeRva != section.virtualAddress || (section.characteristics & Code) != 0) return false;
    // Uses Span, the larger of virtual and raw extent, so a damaged header still counts every
    // address the section could map.
    const std::uint64_t end = section.virtualAddress + Span(section, image.sectionAlignment);
    const auto inside = [&](std::uint64_t rva) { return rva >= section.virtualAddress && rva < end; };
    const auto insideFile = [&](std::uint64_t offset) {
        return offset >= section.rawOffset && offset < std::uint64_t{section.rawOffset} + section.rawSize;
    };
    if (inside(image.entryRva)) return false;
    for (std::uint32_t k = 0; k < image.directoryCount; ++k) {
        // The security directory holds a file offset, not an address.
        if (k == ResourceDirectoryIndex || k == SecurityDirectoryIndex) continue;
        const std::uint32_t rva = U32(file, *DirectoryEntry(image, k) + DataDirectory::RelativeVirtualAddress);
        const std::uint32_t size = U32(file, *DirectoryEntry(image, k) + DataDirectory::Size);
        // A half-open overlap test done in 64 bits, so rva + size cannot wrap; for example, a
        // directory at 0x3F00 of size 0x200 overlaps a section starting at 0x4000.
        if (rva != 0 && rva < end && std::uint64_t{rva} + size > section.virtualAddress) return false;
    }
    // With the debug layout unknown, a record might lie in the section, so the answer is no.
    if (!debug) return false;
    for (const DebugEntry& entry : *debug) {
        // A 0 in either field means that form of the record is absent, so it is not tested.
        if ((entry.recordRva != 0 && inside(entry.recordRva)) || (entry.recordOffset != 0 && insideFile(entry.recordOffset))) {
            return false;
        }
    }
    if (insideFile(U32(file, FileHeaderAt(image) + FileHeader::PointerToSymbolTable))) return false;
    // The tree's extent is the resource directory's stated size.
    return HoldsNothingButTheTree(file, image, section,
                                  U32(file, *DirectoryEntry(image, ResourceDirectoryIndex) + DataDirectory::Size));
}

}  // namespace quorlinde::pe
