#include "pe/resource_writer.h"

#include "pe/bytes.h"
#include "pe/failure.h"
#include "pe/format.h"
#include "pe/image_layout.h"
#include "pe/pe_checksum.h"

#include <algorithm>
#include <optional>

namespace quorlinde::pe {
namespace {

// Below this section alignment an image maps its file as it is: a section's file offset is
// its address, which an added section could not keep.
constexpr std::uint32_t PageSize = 0x1000;
constexpr std::uint32_t LargestFileAlignment = 0x10000;
constexpr std::uint32_t LargestSectionAlignment = 0x100000;
constexpr std::uint32_t ReadOnlyData = ImageScnMemRead | ImageScnCntInitializedData;

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Moves the bytes from `start` to the end of `output` (an overlay) behind `inserted` bytes
// put at `at` (at or past `start`), and points every header field that gives a file offset
// into the overlay (the symbol table, debug records) at its new place. False, with `error`,
// when those fields cannot all be found.
bool InsertBeforeOverlay(std::string_view file, const PeFile& image, const std::optional<std::vector<DebugEntry>>& debug,
                         std::uint64_t start, std::uint64_t at, std::string_view inserted, std::string& output,
                         std::string& error) {
    const std::string overlay = output.substr(static_cast<std::size_t>(start));
    const std::uint64_t end = output.size();
    output.resize(static_cast<std::size_t>(at), '\0');
    output += inserted;
    const std::uint64_t shift = output.size() - start;
    output += overlay;
    if (overlay.empty()) return true;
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

// What the steps of one rewrite share: the program read, where its parts end, and the new
// file as it is built.
struct Rewriting {
    std::string_view file;
    const PeFile& image;
    const std::vector<ResourceItem>& items;
    std::string& output;
    ResourceWriteReport& report;
    std::string& error;
    std::uint64_t resourceEntry = 0;  // the file offset of the resource directory's entry
    std::optional<std::vector<DebugEntry>> debug = std::nullopt;  // read after CheckLayout; nullopt when unreadable
    std::uint64_t rawEnd = 0;         // where the last section's bytes end in the file
    std::uint64_t firstRaw = 0;       // where the first section's bytes start
    std::uint64_t headersEnd = 0;     // nothing is written below, but the header fields
    std::uint64_t fileEnd = 0;        // the old file's end, less certificates that ended it
    std::uint64_t imageEnd = 0;       // the new SizeOfImage
    std::string tree{};               // the new resource section
    // The rebuilt section's size in the file and in memory alike: its whole file-backed part
    // is mapped, so a read that ends where the tree ends (an empty directory's entries) stays
    // inside the section, as the loader's mapping does.
    std::uint32_t newRawSize = 0;
    std::uint32_t oldRawSize = 0;
};

// Checks what every rewrite needs of the headers: the fields written lie in the file, a
// resource directory entry, sane alignments; and where the sections' bytes lie.
bool CheckLayout(Rewriting& r) {
    // The header fields written here end with the checksum's.
    if (!ChecksumOffset(r.file) || r.image.sectionTableOffset > r.file.size()) {
        return Fail(r.error, "optional header outside the file");
    }
    const std::optional<std::uint64_t> resourceEntry = DirectoryEntry(r.image, ResourceDirectoryIndex);
    if (!resourceEntry) return Fail(r.error, "the header has no resource directory entry to point at new resources");
    r.resourceEntry = *resourceEntry;
    const std::uint32_t fileAlignment = r.image.fileAlignment;
    const std::uint32_t sectionAlignment = r.image.sectionAlignment;
    if (!IsPowerOfTwo(fileAlignment) || !IsPowerOfTwo(sectionAlignment) || fileAlignment > LargestFileAlignment ||
        sectionAlignment > LargestSectionAlignment || sectionAlignment < fileAlignment) {
        return Fail(r.error, "unusual alignment (file " + std::to_string(fileAlignment) + ", sections " +
                                 std::to_string(sectionAlignment) + " bytes): not written");
    }
    r.firstRaw = r.file.size();
    for (const Section& section : r.image.sections) {
        if (section.rawSize == 0) continue;
        if (std::uint64_t{section.rawOffset} + section.rawSize > r.file.size()) {
            return Fail(r.error, "section " + section.name + " ends past the end of the file: the file is cut short");
        }
        r.rawEnd = std::max<std::uint64_t>(r.rawEnd, std::uint64_t{section.rawOffset} + section.rawSize);
        r.firstRaw = std::min<std::uint64_t>(r.firstRaw, section.rawOffset);
    }
    r.imageEnd = ImageEnd(r.image, r.image.sections.size(), 0);
    r.headersEnd = std::max<std::uint64_t>(U32(r.file, r.image.optionalHeaderOffset + OptionalHeader::SizeOfHeaders),
                                           SectionHeaderAt(r.image, r.image.sections.size()));
    return true;
}

// Starts the output as the old file; a signed program is refused, or with `removeSignature`
// its security directory cleared and the certificates dropped when they end the file.
bool StartOutput(Rewriting& r, bool removeSignature) {
    r.output.assign(r.file);
    r.fileEnd = r.file.size();
    const std::optional<CertificateTable> signature = SignatureOf(r.file, r.image);
    if (!signature) return true;
    if (!removeSignature) {
        return Fail(r.error, "the program is digitally signed, and a changed program would fail its signature: "
                             "give --remove-signature to write it unsigned");
    }
    const std::uint64_t securityEntry = *DirectoryEntry(r.image, SecurityDirectoryIndex);
    Put32(r.output, securityEntry + DataDirectory::RelativeVirtualAddress, 0);
    Put32(r.output, securityEntry + DataDirectory::Size, 0);
    // Certificates that end the file go with their directory; any elsewhere stay as bytes.
    if (signature->offset >= std::max(r.rawEnd, r.headersEnd) && signature->offset <= r.fileEnd &&
        std::uint64_t{signature->offset} + signature->size >= r.fileEnd) {
        r.fileEnd = signature->offset;
        r.output.resize(static_cast<std::size_t>(r.fileEnd));
    }
    r.report.signatureRemoved = true;
    return true;
}

// The section that holds the resource tree at `treeRva` (the last, if several claim it).
std::optional<std::size_t> SectionHolding(const PeFile& image, std::uint32_t treeRva) {
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < image.sections.size() && treeRva != 0; ++k) {
        const Section& section = image.sections[k];
        if (treeRva >= section.virtualAddress && treeRva < section.virtualAddress + VirtualExtent(section)) found = k;
    }
    return found;
}

// Rebuilds section `index`, which holds the resources alone, where it is when the new tree
// fits there (report.inPlace); false only with `error`, when the tree cannot be built.
bool RebuildInPlace(Rewriting& r, std::size_t index) {
    const Section& section = r.image.sections[index];
    if (!BuildResourceSection(r.items, section.virtualAddress, r.tree, r.error)) return false;
    bool lastInMemory = true;
    bool sharesFileBytes = false;  // another section's bytes lie among or after its own
    for (const Section& other : r.image.sections) {
        if (&other == &section) continue;
        if (other.virtualAddress >= section.virtualAddress) lastInMemory = false;
        if (other.rawSize != 0 && std::uint64_t{other.rawOffset} + other.rawSize > section.rawOffset &&
            other.rawOffset < std::uint64_t{section.rawOffset} + section.rawSize) {
            sharesFileBytes = true;
        }
    }
    const bool lastInFile = std::uint64_t{section.rawOffset} + section.rawSize >= r.fileEnd && section.rawOffset <= r.fileEnd;
    const std::uint32_t fileAlignment = r.image.fileAlignment;
    const bool fitsFile = lastInFile || AlignUp(r.tree.size(), fileAlignment) <= section.rawSize;
    const bool fitsMemory = lastInMemory || r.tree.size() <= Span(section, r.image.sectionAlignment);
    if (!fitsFile || !fitsMemory || sharesFileBytes || section.rawOffset < r.headersEnd) return true;
    r.newRawSize = static_cast<std::uint32_t>(AlignUp(r.tree.size(), fileAlignment));
    r.oldRawSize = section.rawSize;
    if (lastInFile) {
        r.output.resize(section.rawOffset);
        r.output += r.tree;
        r.output.resize(section.rawOffset + std::size_t{r.newRawSize}, '\0');
    } else {
        std::fill(r.output.begin() + section.rawOffset, r.output.begin() + section.rawOffset + section.rawSize, '\0');
        r.output.replace(section.rawOffset, r.tree.size(), r.tree);
    }
    // Another section follows in memory: the span stays, so that sections stay contiguous.
    const std::uint64_t virtualSize =
        !lastInMemory && r.tree.size() < VirtualExtent(section) ? VirtualExtent(section) : r.newRawSize;
    PutSectionPlace(r.output, SectionHeaderAt(r.image, index), static_cast<std::uint32_t>(virtualSize),
                    section.virtualAddress, r.newRawSize, section.rawOffset);
    r.report.inPlace = true;
    r.report.sectionName = section.name;
    r.imageEnd = ImageEnd(r.image, index, virtualSize);
    return true;
}

// Whether the headers hold a free (all zero) section header after the last one, below the
// headers' end and the first section's bytes.
bool RoomForSectionHeader(const Rewriting& r, std::uint64_t header) {
    const std::uint64_t headersSize = U32(r.file, r.image.optionalHeaderOffset + OptionalHeader::SizeOfHeaders);
    return header + SectionHeader::Size <= std::min({headersSize, r.firstRaw, std::uint64_t{r.file.size()}}) &&
           std::all_of(r.file.begin() + header, r.file.begin() + header + SectionHeader::Size,
                       [](char c) { return c == '\0'; });
}

// Puts the new tree in a section of its own after the last, the overlay moved behind it.
bool AddSection(Rewriting& r) {
    const std::uint32_t sectionAlignment = r.image.sectionAlignment;
    if (sectionAlignment < PageSize) {
        return Fail(r.error, "sections aligned to " + std::to_string(sectionAlignment) +
                                 " bytes map the file as it is: no section can be added for the new resources");
    }
    if (r.image.sections.size() >= MostSections) return Fail(r.error, "no room for another section: 96 already");
    const std::uint64_t header = SectionHeaderAt(r.image, r.image.sections.size());
    if (!RoomForSectionHeader(r, header)) {
        return Fail(r.error, "no room in the headers for another section header, and the resource section cannot "
                             "grow where it is");
    }
    const std::uint64_t headersSize = U32(r.file, r.image.optionalHeaderOffset + OptionalHeader::SizeOfHeaders);
    const std::uint64_t rva = std::max<std::uint64_t>(r.imageEnd, AlignUp(headersSize, sectionAlignment));
    if (!BuildResourceSection(r.items, static_cast<std::uint32_t>(std::min<std::uint64_t>(rva, 0xFFFFFFFFu)), r.tree,
                              r.error)) {
        return false;
    }
    // Data after the last section (an overlay) stays right after the sections, where a
    // program finds it: it moves behind the new section.
    const std::uint64_t overlayStart = std::min(std::max(r.rawEnd, r.headersEnd), r.fileEnd);
    const std::uint64_t rawOffset = AlignUp(overlayStart, r.image.fileAlignment);
    r.newRawSize = static_cast<std::uint32_t>(AlignUp(r.tree.size(), r.image.fileAlignment));
    const std::uint64_t newImageEnd = rva + AlignUp(r.tree.size(), sectionAlignment);
    if (rawOffset + r.newRawSize + (r.fileEnd - overlayStart) > LargestPeFile || newImageEnd > 0xFFFFFFFFu) {
        return Fail(r.error, "the program would grow past 4 GiB");
    }
    r.tree.resize(r.newRawSize, '\0');
    if (!InsertBeforeOverlay(r.file, r.image, r.debug, overlayStart, rawOffset, r.tree, r.output, r.error)) return false;
    r.report.overlayMoved = r.fileEnd - overlayStart;
    r.report.sectionName = NewSectionName(r.image);
    const auto name = static_cast<std::size_t>(header + SectionHeader::Name);
    r.output.replace(name, SectionHeader::NameSize, std::string(SectionHeader::NameSize, '\0'));
    r.output.replace(name, r.report.sectionName.size(), r.report.sectionName);
    PutSectionPlace(r.output, header, r.newRawSize, static_cast<std::uint32_t>(rva), r.newRawSize,
                    static_cast<std::uint32_t>(rawOffset));
    Put32(r.output, header + SectionHeader::Characteristics, ReadOnlyData);
    Put16(r.output, FileHeaderAt(r.image) + FileHeader::NumberOfSections,
          static_cast<std::uint32_t>(r.image.sections.size() + 1));
    Put32(r.output, r.resourceEntry + DataDirectory::RelativeVirtualAddress, static_cast<std::uint32_t>(rva));
    r.imageEnd = newImageEnd;
    return true;
}

// Writes the header fields that describe the new resources: the directory's size,
// SizeOfImage, SizeOfInitializedData and the checksum.
void PutHeaderFields(Rewriting& r) {
    const std::uint64_t optional = r.image.optionalHeaderOffset;
    Put32(r.output, r.resourceEntry + DataDirectory::Size, static_cast<std::uint32_t>(r.tree.size()));
    Put32(r.output, optional + OptionalHeader::SizeOfImage, static_cast<std::uint32_t>(r.imageEnd));
    const std::uint32_t initialisedData = U32(r.file, optional + OptionalHeader::SizeOfInitializedData);
    const std::int64_t grown = std::int64_t{initialisedData} + r.newRawSize - r.oldRawSize;
    Put32(r.output, optional + OptionalHeader::SizeOfInitializedData,
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(grown, 0, 0xFFFFFFFF)));
    r.report.checksumUpdated = UpdateChecksumIfSet(r.output);
}

// WriteResources, rebuilding the resource section in place only when `mayRebuildInPlace`.
bool Rewrite(std::string_view file, const PeFile& image, const std::vector<ResourceItem>& items,
             const ResourceWriteOptions& options, bool mayRebuildInPlace, std::string& output,
             ResourceWriteReport& report, std::string& error) {
    report = {};
    Rewriting r{file, image, items, output, report, error};
    if (!CheckLayout(r) || !StartOutput(r, options.removeSignature)) return false;
    r.debug = DebugEntries(file, image);
    const std::uint32_t treeRva = U32(file, r.resourceEntry + DataDirectory::RelativeVirtualAddress);
    const std::optional<std::size_t> resourceSection = SectionHolding(image, treeRva);
    if (mayRebuildInPlace && resourceSection && HoldsResourcesAlone(file, image, r.debug, *resourceSection, treeRva) &&
        !RebuildInPlace(r, *resourceSection)) {
        return false;
    }
    if (!report.inPlace && !AddSection(r)) return false;
    PutHeaderFields(r);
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
