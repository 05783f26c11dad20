#include "pe/resource_writer.h"

#include "pe/bytes.h"
#include "pe/failure.h"
#include "pe/format.h"
#include "pe/pe_checksum.h"

#include <algorithm>
#include <optional>

namespace quorlinde::pe {
namespace {

// A debug directory of more entries is not followed.
constexpr std::uint64_t MostDebugEntries = 4096;
// Below this section alignment an image maps its file as it is: a section's file offset is
// its address, which an added section could not keep.
constexpr std::uint32_t PageSize = 0x1000;
constexpr std::uint32_t LargestFileAlignment = 0x10000;
constexpr std::uint32_t LargestSectionAlignment = 0x100000;
constexpr std::uint32_t Code = ImageScnMemExecute | ImageScnCntCode;  // executable, or holding code
constexpr std::uint32_t ReadOnlyData = ImageScnMemRead | ImageScnCntInitializedData;

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// How much address space a section takes: its virtual size, or its file size when the
// virtual size is 0 (as old linkers write it).
std::uint64_t VirtualExtent(const Section& section) {
    return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

// The addresses a section may be taken to cover: its virtual extent, or its file size where
// that is larger (a damaged header, which some readers map whole), aligned. Nothing new is
// put there.
std::uint64_t Span(const Section& section, std::uint32_t sectionAlignment) {
    return AlignUp(std::max<std::uint64_t>(VirtualExtent(section), section.rawSize), sectionAlignment);
}

// Where the image ends in memory: the end of its last section, aligned, with section
// `changed` taking `changedExtent` bytes.
std::uint64_t ImageEnd(const PeFile& image, std::size_t changed, std::uint64_t changedExtent) {
    std::uint64_t end = 0;
    for (std::size_t k = 0; k < image.sections.size(); ++k) {
        const Section& section = image.sections[k];
        const std::uint64_t span =
            k == changed ? AlignUp(changedExtent, image.sectionAlignment) : Span(section, image.sectionAlignment);
        end = std::max(end, section.virtualAddress + span);
    }
    return end;
}

// The file offset of data directory `index`'s entry, when the header has one.
std::optional<std::uint64_t> DirectoryEntry(const PeFile& image, std::uint32_t index) {
    if (index >= image.directoryCount) return std::nullopt;
    return std::uint64_t{image.directoryTableOffset} + DataDirectory::EntrySize * index;
}

// The file offset of section `index`'s header.
std::uint64_t SectionHeaderAt(const PeFile& image, std::size_t index) {
    return image.sectionTableOffset + SectionHeader::Size * index;
}

// The file offset of the COFF file header, which the optional header follows.
std::uint64_t FileHeaderAt(const PeFile& image) { return std::uint64_t{image.optionalHeaderOffset} - FileHeader::Size; }

// A debug directory entry: where it lies in the file, and where the record it describes lies
// in memory (0 when not mapped) and in the file (0 when not in the file).
struct DebugEntry {
    std::uint64_t at = 0;
    std::uint32_t recordRva = 0;
    std::uint32_t recordOffset = 0;
};

// Every entry of the debug directory; nullopt when the directory lies outside the file or
// holds more than MostDebugEntries: then where its records lie is not known.
std::optional<std::vector<DebugEntry>> DebugEntries(std::string_view file, const PeFile& image) {
    const std::optional<std::uint64_t> entry = DirectoryEntry(image, DebugDirectoryIndex);
    if (!entry) return std::vector<DebugEntry>{};
    const std::uint32_t rva = U32(file, *entry + DataDirectory::RelativeVirtualAddress);
    const std::uint32_t size = U32(file, *entry + DataDirectory::Size);
    if (rva == 0 && size == 0) return std::vector<DebugEntry>{};
    const std::uint64_t count = size / DebugDirectoryEntry::Size;
    if (count > MostDebugEntries) return std::nullopt;
    const std::optional<std::string_view> table = BytesAtRva(file, image, rva, static_cast<std::uint32_t>(count * DebugDirectoryEntry::Size));
    if (!table) return std::nullopt;
    std::vector<DebugEntry> entries;
    const auto start = static_cast<std::uint64_t>(table->data() - file.data());
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t at = start + k * DebugDirectoryEntry::Size;
        entries.push_back({at, U32(file, at + DebugDirectoryEntry::AddressOfRawData),
                           U32(file, at + DebugDirectoryEntry::PointerToRawData)});
    }
    return entries;
}

// Whether every byte of section `section`'s file bytes that is not zero belongs to the
// resource tree: the `treeSize` bytes at its start, or a resource's data. Anything else there
// is data the tree does not describe, which a rebuild in place would wipe.
bool HoldsNothingButTheTree(std::string_view file, const PeFile& image, const Section& section, std::uint32_t treeSize) {
    std::vector<ResourceItem> items;
    std::string unread;
    if (!ReadResourceTree(file, image, items, unread)) return false;
    const std::uint64_t start = section.rawOffset;
    const std::uint64_t end = start + section.rawSize;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> covered{{start, start + treeSize}};
    for (const ResourceItem& item : items) {
        const auto at = static_cast<std::uint64_t>(item.bytes.data() - file.data());
        covered.emplace_back(at, at + item.bytes.size());
    }
    std::sort(covered.begin(), covered.end());
    std::uint64_t next = start;  // the first byte not yet known to be the tree's or zero
    for (const auto& [from, to] : covered) {
        for (; next < std::min(from, end); ++next) {
            if (file[next] != '\0') return false;
        }
        next = std::max(next, to);
    }
    for (; next < end; ++next) {
        if (file[next] != '\0') return false;
    }
    return true;
}

// Whether the resource section `index` holds the resource tree at `treeRva` and nothing else
// a program refers to, so that it may be rebuilt where it is: no entry point, no directory
// overlapping it, no debug record in it (by address or by file offset), no symbol table, and
// no bytes the tree does not account for.
bool HoldsResourcesAlone(std::string_view file, const PeFile& image, std::size_t index, std::uint32_t treeRva) {
    const Section& section = image.sections[index];
    if (treeRva != section.virtualAddress || (section.characteristics & Code) != 0) return false;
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
        if (rva != 0 && rva < end && std::uint64_t{rva} + size > section.virtualAddress) return false;
    }
    const std::optional<std::vector<DebugEntry>> debug = DebugEntries(file, image);
    if (!debug) return false;
    for (const DebugEntry& entry : *debug) {
        if ((entry.recordRva != 0 && inside(entry.recordRva)) || (entry.recordOffset != 0 && insideFile(entry.recordOffset))) {
            return false;
        }
    }
    if (insideFile(U32(file, FileHeaderAt(image) + FileHeader::PointerToSymbolTable))) return false;
    return HoldsNothingButTheTree(file, image, section,
                                  U32(file, *DirectoryEntry(image, ResourceDirectoryIndex) + DataDirectory::Size));
}

// Moves the bytes from `start` to the end of `output` (an overlay) behind `inserted` bytes
// put at `at` (at or past `start`), and points every header field that gives a file offset
// into the overlay (the symbol table, debug records) at its new place. False, with `error`,
// when those fields cannot all be found.
bool InsertBeforeOverlay(std::string_view file, const PeFile& image, std::uint64_t start, std::uint64_t at,
                         std::string_view inserted, std::string& output, std::string& error) {
    const std::string overlay = output.substr(static_cast<std::size_t>(start));
    const std::uint64_t end = output.size();
    output.resize(static_cast<std::size_t>(at), '\0');
    output += inserted;
    const std::uint64_t shift = output.size() - start;
    output += overlay;
    if (overlay.empty()) return true;
    const std::optional<std::vector<DebugEntry>> debug = DebugEntries(file, image);
    if (!debug) {
        return Fail(error, "the debug directory cannot be read, so the data after the last section (" +
                               std::to_string(overlay.size()) + " bytes) cannot be moved safely");
    }
    std::vector<std::uint64_t> fields{FileHeaderAt(image) + FileHeader::PointerToSymbolTable};
    for (const DebugEntry& entry : *debug) fields.push_back(entry.at + DebugDirectoryEntry::PointerToRawData);
    for (const std::uint64_t field : fields) {
        const std::uint32_t offset = U32(file, field);
        if (offset >= start && offset < end) Put32(output, field, static_cast<std::uint32_t>(offset + shift));
    }
    return true;
}

// A name for an added section that no section has yet.
std::string NewSectionName(const PeFile& image) {
    for (int k = 1;; ++k) {
        const std::string name = k == 1 ? ".rsrc" : ".rsrc" + std::to_string(k);
        const bool taken = std::any_of(image.sections.begin(), image.sections.end(),
                                       [&](const Section& section) { return section.name == name; });
        if (!taken) return name;
    }
}

// Writes a section header's sizes and place.
void PutSectionPlace(std::string& out, std::uint64_t header, std::uint32_t virtualSize, std::uint32_t rva,
                     std::uint32_t rawSize, std::uint32_t rawOffset) {
    Put32(out, header + SectionHeader::VirtualSize, virtualSize);
    Put32(out, header + SectionHeader::VirtualAddress, rva);
    Put32(out, header + SectionHeader::SizeOfRawData, rawSize);
    Put32(out, header + SectionHeader::PointerToRawData, rawOffset);
}

}  // namespace

std::optional<CertificateTable> SignatureOf(std::string_view file, const PeFile& image) {
    const std::optional<std::uint64_t> entry = DirectoryEntry(image, SecurityDirectoryIndex);
    if (!entry || *entry + DataDirectory::EntrySize > file.size()) return std::nullopt;
    const CertificateTable table{U32(file, *entry + DataDirectory::RelativeVirtualAddress),
                                 U32(file, *entry + DataDirectory::Size)};
    if (table.offset == 0 && table.size == 0) return std::nullopt;
    return table;
}

namespace {

// WriteResources, rebuilding the resource section in place only when `mayRebuildInPlace`.
bool Rewrite(std::string_view file, const PeFile& image, const std::vector<ResourceItem>& items,
             const ResourceWriteOptions& options, bool mayRebuildInPlace, std::string& output,
             ResourceWriteReport& report, std::string& error) {
    report = {};
    const std::uint64_t optional = image.optionalHeaderOffset;
    // The header fields written here end with the checksum's.
    if (!ChecksumOffset(file) || image.sectionTableOffset > file.size()) {
        return Fail(error, "optional header outside the file");
    }
    const std::optional<std::uint64_t> resourceEntry = DirectoryEntry(image, ResourceDirectoryIndex);
    if (!resourceEntry) return Fail(error, "the header has no resource directory entry to point at new resources");
    const std::uint32_t fileAlignment = image.fileAlignment;
    const std::uint32_t sectionAlignment = image.sectionAlignment;
    if (!IsPowerOfTwo(fileAlignment) || !IsPowerOfTwo(sectionAlignment) || fileAlignment > LargestFileAlignment ||
        sectionAlignment > LargestSectionAlignment || sectionAlignment < fileAlignment) {
        return Fail(error, "unusual alignment (file " + std::to_string(fileAlignment) + ", sections " +
                               std::to_string(sectionAlignment) + " bytes): not written");
    }
    std::uint64_t rawEnd = 0;  // where the last section's bytes end in the file
    std::uint64_t firstRaw = file.size();
    for (const Section& section : image.sections) {
        if (section.rawSize == 0) continue;
        if (std::uint64_t{section.rawOffset} + section.rawSize > file.size()) {
            return Fail(error, "section " + section.name + " ends past the end of the file: the file is cut short");
        }
        rawEnd = std::max<std::uint64_t>(rawEnd, std::uint64_t{section.rawOffset} + section.rawSize);
        firstRaw = std::min<std::uint64_t>(firstRaw, section.rawOffset);
    }
    std::uint64_t imageEnd = ImageEnd(image, image.sections.size(), 0);

    // Where the headers end: nothing is written below, but the header fields.
    const std::uint64_t headersEnd =
        std::max<std::uint64_t>(U32(file, optional + OptionalHeader::SizeOfHeaders), SectionHeaderAt(image, image.sections.size()));
    output.assign(file);
    std::uint64_t fileEnd = file.size();
    if (const std::optional<CertificateTable> signature = SignatureOf(file, image)) {
        if (!options.removeSignature) {
            return Fail(error, "the program is digitally signed, and a changed program would fail its signature: "
                               "give --remove-signature to write it unsigned");
        }
        const std::uint64_t securityEntry = *DirectoryEntry(image, SecurityDirectoryIndex);
        Put32(output, securityEntry + DataDirectory::RelativeVirtualAddress, 0);
        Put32(output, securityEntry + DataDirectory::Size, 0);
        // Certificates that end the file go with their directory; any elsewhere stay as bytes.
        if (signature->offset >= std::max(rawEnd, headersEnd) && signature->offset <= fileEnd &&
            std::uint64_t{signature->offset} + signature->size >= fileEnd) {
            fileEnd = signature->offset;
            output.resize(static_cast<std::size_t>(fileEnd));
        }
        report.signatureRemoved = true;
    }

    const std::uint32_t treeRva = U32(file, *resourceEntry + DataDirectory::RelativeVirtualAddress);
    std::optional<std::size_t> resourceSection;
    for (std::size_t k = 0; k < image.sections.size() && treeRva != 0; ++k) {
        const Section& section = image.sections[k];
        if (treeRva >= section.virtualAddress && treeRva < section.virtualAddress + VirtualExtent(section)) resourceSection = k;
    }

    std::string tree;
    // The rebuilt section's size in the file and in memory alike: its whole file-backed part
    // is mapped, so a read that ends where the tree ends (an empty directory's entries) stays
    // inside the section, as the loader's mapping does.
    std::uint32_t newRawSize = 0;
    std::uint32_t oldRawSize = 0;
    if (mayRebuildInPlace && resourceSection && HoldsResourcesAlone(file, image, *resourceSection, treeRva)) {
        const Section& section = image.sections[*resourceSection];
        if (!BuildResourceSection(items, section.virtualAddress, tree, error)) return false;
        bool lastInMemory = true;
        bool sharesFileBytes = false;  // another section's bytes lie among or after its own
        for (const Section& other : image.sections) {
            if (&other == &section) continue;
            if (other.virtualAddress >= section.virtualAddress) lastInMemory = false;
            if (other.rawSize != 0 && std::uint64_t{other.rawOffset} + other.rawSize > section.rawOffset &&
                other.rawOffset < std::uint64_t{section.rawOffset} + section.rawSize) {
                sharesFileBytes = true;
            }
        }
        const bool lastInFile = std::uint64_t{section.rawOffset} + section.rawSize >= fileEnd && section.rawOffset <= fileEnd;
        const std::uint64_t alignedExtent = Span(section, sectionAlignment);
        const bool fitsFile = lastInFile || AlignUp(tree.size(), fileAlignment) <= section.rawSize;
        const bool fitsMemory = lastInMemory || tree.size() <= alignedExtent;
        if (fitsFile && fitsMemory && !sharesFileBytes && section.rawOffset >= headersEnd) {
            newRawSize = static_cast<std::uint32_t>(AlignUp(tree.size(), fileAlignment));
            oldRawSize = section.rawSize;
            if (lastInFile) {
                output.resize(section.rawOffset);
                output += tree;
                output.resize(section.rawOffset + std::size_t{newRawSize}, '\0');
            } else {
                std::fill(output.begin() + section.rawOffset, output.begin() + section.rawOffset + section.rawSize, '\0');
                output.replace(section.rawOffset, tree.size(), tree);
            }
            // Another section follows in memory: the span stays, so that sections stay contiguous.
            const std::uint64_t virtualSize =
                !lastInMemory && tree.size() < VirtualExtent(section) ? VirtualExtent(section) : newRawSize;
            PutSectionPlace(output, SectionHeaderAt(image, *resourceSection), static_cast<std::uint32_t>(virtualSize),
                            section.virtualAddress, newRawSize, section.rawOffset);
            report.inPlace = true;
            report.sectionName = section.name;
            imageEnd = ImageEnd(image, *resourceSection, virtualSize);
        }
    }
    if (!report.inPlace) {
        if (sectionAlignment < PageSize) {
            return Fail(error, "sections aligned to " + std::to_string(sectionAlignment) +
                                   " bytes map the file as it is: no section can be added for the new resources");
        }
        if (image.sections.size() >= MostSections) return Fail(error, "no room for another section: 96 already");
        const std::uint64_t header = SectionHeaderAt(image, image.sections.size());
        const std::uint64_t headersSize = U32(file, optional + OptionalHeader::SizeOfHeaders);
        const bool room = header + SectionHeader::Size <= std::min({headersSize, firstRaw, std::uint64_t{file.size()}}) &&
                          std::all_of(file.begin() + header, file.begin() + header + SectionHeader::Size,
                                      [](char c) { return c == '\0'; });
        if (!room) {
            return Fail(error, "no room in the headers for another section header, and the resource section cannot "
                               "grow where it is");
        }
        const std::uint64_t rva = std::max<std::uint64_t>(imageEnd, AlignUp(headersSize, sectionAlignment));
        if (!BuildResourceSection(items, static_cast<std::uint32_t>(std::min<std::uint64_t>(rva, 0xFFFFFFFFu)), tree, error)) {
            return false;
        }
        // Data after the last section (an overlay) stays right after the sections, where a
        // program finds it: it moves behind the new section.
        const std::uint64_t overlayStart = std::min(std::max(rawEnd, headersEnd), fileEnd);
        const std::uint64_t rawOffset = AlignUp(overlayStart, fileAlignment);
        newRawSize = static_cast<std::uint32_t>(AlignUp(tree.size(), fileAlignment));
        const std::uint64_t newImageEnd = rva + AlignUp(tree.size(), sectionAlignment);
        if (rawOffset + newRawSize + (fileEnd - overlayStart) > LargestPeFile || newImageEnd > 0xFFFFFFFFu) {
            return Fail(error, "the program would grow past 4 GiB");
        }
        tree.resize(newRawSize, '\0');
        if (!InsertBeforeOverlay(file, image, overlayStart, rawOffset, tree, output, error)) return false;
        report.overlayMoved = fileEnd - overlayStart;
        report.sectionName = NewSectionName(image);
        const auto name = static_cast<std::size_t>(header + SectionHeader::Name);
        output.replace(name, SectionHeader::NameSize, std::string(SectionHeader::NameSize, '\0'));
        output.replace(name, report.sectionName.size(), report.sectionName);
        PutSectionPlace(output, header, newRawSize, static_cast<std::uint32_t>(rva), newRawSize,
                        static_cast<std::uint32_t>(rawOffset));
        Put32(output, header + SectionHeader::Characteristics, ReadOnlyData);
        Put16(output, FileHeaderAt(image) + FileHeader::NumberOfSections,
              static_cast<std::uint32_t>(image.sections.size() + 1));
        Put32(output, *resourceEntry + DataDirectory::RelativeVirtualAddress, static_cast<std::uint32_t>(rva));
        imageEnd = newImageEnd;
    }
    Put32(output, *resourceEntry + DataDirectory::Size, static_cast<std::uint32_t>(tree.size()));
    Put32(output, optional + OptionalHeader::SizeOfImage, static_cast<std::uint32_t>(imageEnd));
    const std::uint32_t initialisedData = U32(file, optional + OptionalHeader::SizeOfInitializedData);
    const std::int64_t grown = std::int64_t{initialisedData} + newRawSize - oldRawSize;
    Put32(output, optional + OptionalHeader::SizeOfInitializedData, static_cast<std::uint32_t>(std::clamp<std::int64_t>(grown, 0, 0xFFFFFFFF)));
    report.checksumUpdated = UpdateChecksumIfSet(output);
    return true;
}

}  // namespace

bool WriteResources(std::string_view file, const PeFile& image, const std::vector<ResourceItem>& items,
                    const ResourceWriteOptions& options, std::string& output, ResourceWriteReport& report,
                    std::string& error) {
    if (!Rewrite(file, image, items, options, true, output, report, error)) return false;
    // The old section's bytes may hold more than the resource tree (a table that a directory
    // points to through another): the program must read as well as before, or the resources
    // go to a new section, which leaves every old byte where it was.
    PeFile rewritten;
    std::string unread;
    if (!report.inPlace || ReadPeFile(output, rewritten, unread)) return true;
    return Rewrite(file, image, items, options, false, output, report, error);
}

}  // namespace quorlinde::pe
