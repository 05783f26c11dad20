/*
 * Parses the MS-DOS, COFF and optional headers and the section table through HeaderReading. Its
 * steps run in a fixed order because each one sets the offsets the next one reads from.
 * ReadHeaders serves two callers. PeFileExtent treats a Short result as a request for more bytes,
 * and ReadPeFile passes the data directories to the readers of imports, delay-load imports,
 * exports, load configuration and resources. Later reads of image bytes go through Locate, which
 * maps an RVA to the first section holding it and keeps only that section's file-backed part.
 */
#include "pe/pe_file.h"

#include "pe/bytes.h"
#include "pe/directory_readers.h"
#include "pe/failure.h"
#include "pe/format.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quorlinde::pe {
namespace {

using DirectoryTable = std::array<Directory, MostDirectories>;

// How far ReadHeaders got: the headers read, bytes that end before the headers do, or bytes
// that are no PE file (or one this reader refuses).
enum class HeaderStatus { Read, Short, Malformed };

// Reading the headers at the start of `bytes` into `image` and `directories`, step by step.
// `needed` is how many bytes the headers take as far as they were read; with Short, `error`
// is what a file that ends there is told. Each step gives Read to go on.
struct HeaderReading {
    std::string_view bytes;
    PeFile& image;
    DirectoryTable& directories;
    // Owned by the caller. Every Reaches call overwrites it, so after a full read it holds the end
    // of the section table, which PeFileExtent takes as its starting extent.
    std::uint64_t& needed;
    std::string& error;
    std::uint64_t coff = 0;         // the COFF file header
    std::uint64_t optional = 0;     // the optional header
    std::uint64_t optionalEnd = 0;  // where the section table starts
    std::uint16_t sectionCount = 0;

    // Whether the bytes reach `size`; if not, a file that ends here is told `reason`.
    bool Reaches(std::uint64_t size, const char* reason) {
        // Set before the check, so a Short result reports exactly the size that was asked for.
        needed = size;
        if (!Holds(bytes, 0, size)) error = reason;
        return Holds(bytes, 0, size);
    }

    HeaderStatus Malformed(std::string reason) {
        error = std::move(reason);
        return HeaderStatus::Malformed;
    }

    // The MS-DOS header and the PE signature it places.
    HeaderStatus Signature() {
        constexpr const char* NoMz = "not a PE file: no MZ header";
        // A prefix shorter than the magic is not judged here. It falls through to Reaches as
        // Short, so PeFileExtent asks for more bytes instead of rejecting a partial read.
        if (bytes.size() >= DosHeader::Magic.size() && bytes.substr(0, DosHeader::Magic.size()) != DosHeader::Magic) {
            return Malformed(NoMz);
        }
        if (!Reaches(DosHeader::Size, NoMz)) return HeaderStatus::Short;
        // Widened so that an offset near 4 GiB plus the signature and COFF header cannot wrap;
        // needed then lands past LargestPeFile and PeFileExtent refuses it.
        const std::uint64_t signature = U32(bytes, DosHeader::AddressOfNewExeHeader);
        constexpr const char* NoSignature = "not a PE file: no PE signature";
        // The whole COFF header is required here, which is why CoffHeader reads its fields without
        // a check of its own.
        if (!Reaches(signature + PeSignature.size() + FileHeader::Size, NoSignature)) return HeaderStatus::Short;
        if (bytes.substr(static_cast<std::size_t>(signature), PeSignature.size()) != PeSignature) {
            return Malformed(NoSignature);
        }
        coff = signature + PeSignature.size();
        return HeaderStatus::Read;
    }

    // The COFF file header: the machine, the counts and the characteristics.
    HeaderStatus CoffHeader() {
        switch (U16(bytes, coff + FileHeader::Machine)) {
            case MachineI386: image.machine = Machine::X86; break;
            case MachineAmd64: image.machine = Machine::X64; break;
            case MachineArm64: image.machine = Machine::Arm64; break;
            default: return Malformed("not an x86, x64 or ARM64 image");
        }
        sectionCount = U16(bytes, coff + FileHeader::NumberOfSections);
        const std::uint16_t characteristics = U16(bytes, coff + FileHeader::Characteristics);
        image.isDll = (characteristics & ImageFileDll) != 0;
        image.relocationsStripped = (characteristics & ImageFileRelocsStripped) != 0;
        optional = coff + FileHeader::Size;
        // optionalEnd may lie past the bytes given; OptionalFields checks it before it reads
        // anything there.
        optionalEnd = optional + U16(bytes, coff + FileHeader::SizeOfOptionalHeader);
        return HeaderStatus::Read;
    }

    // The optional header, and the data directories within it.
    HeaderStatus OptionalFields() {
        if (!Reaches(optionalEnd, "optional header outside the file")) return HeaderStatus::Short;
        // The Magic takes two bytes, so a SizeOfOptionalHeader of 0 or 1 stops here.
        if (optionalEnd - optional < 2) return Malformed("optional header too short");
        const std::uint16_t magic = U16(bytes, optional + OptionalHeader::Magic);
        if (magic != MagicPe32 && magic != MagicPe32Plus) return Malformed("unknown optional header");
        image.isPe32Plus = magic == MagicPe32Plus;
        // Image base and the data directories sit at different places in the two kinds.
        const std::uint64_t directoryCountAt =
            optional + (image.isPe32Plus ? OptionalHeader::NumberOfRvaAndSizes64 : OptionalHeader::NumberOfRvaAndSizes32);
        const std::uint64_t directoryTable = directoryCountAt + 4;
        // In the PE format, every field read below precedes NumberOfRvaAndSizes, so this one check
        // keeps them all inside the declared header.
        if (directoryTable > optionalEnd) return Malformed("optional header too short");
        image.imageBase = image.isPe32Plus ? U64(bytes, optional + OptionalHeader::ImageBase64)
                                           : U32(bytes, optional + OptionalHeader::ImageBase32);
        image.entryRva = U32(bytes, optional + OptionalHeader::AddressOfEntryPoint);
        image.imageSize = U32(bytes, optional + OptionalHeader::SizeOfImage);
        image.headersSize = U32(bytes, optional + OptionalHeader::SizeOfHeaders);
        // A larger count is clamped, not rejected: a header declaring 0x20 directories has only
        // the first MostDirectories read, and the room check below uses the clamped count.
        const std::uint32_t directoryCount = std::min(U32(bytes, directoryCountAt), MostDirectories);
        // The message reports how many entries fit; for example, 16 declared with 0x60 bytes left
        // reports room for 12.
        if (directoryTable + DataDirectory::EntrySize * directoryCount > optionalEnd) {
            return Malformed("data directories past the optional header: " + std::to_string(directoryCount) +
                             " declared, room for " +
                             std::to_string((optionalEnd - directoryTable) / DataDirectory::EntrySize));
        }
        image.optionalHeaderOffset = static_cast<std::uint32_t>(optional);
        image.sectionTableOffset = static_cast<std::uint32_t>(optionalEnd);
        image.directoryTableOffset = static_cast<std::uint32_t>(directoryTable);
        image.directoryCount = directoryCount;
        image.sectionAlignment = U32(bytes, optional + OptionalHeader::SectionAlignment);
        image.fileAlignment = U32(bytes, optional + OptionalHeader::FileAlignment);
        ReadDirectories(directoryTable);
        return HeaderStatus::Read;
    }

    // The data directories the header declares (image.directoryCount of them), at `table`.
    void ReadDirectories(std::uint64_t table) {
        // Cleared so that entries past directoryCount read as RVA 0, which ReadPeFile takes to
        // mean the directory is absent.
        directories = {};
        for (std::uint32_t i = 0; i < image.directoryCount; ++i) {
            const std::uint64_t entry = table + DataDirectory::EntrySize * i;
            directories[i].rva = U32(bytes, entry + DataDirectory::RelativeVirtualAddress);
            directories[i].size = U32(bytes, entry + DataDirectory::Size);
        }
        // Only the directories whose readers report damage through error are named; load
        // configuration, exception and relocation entries stay unnamed.
        directories[ExportDirectoryIndex].name = "export table";
        directories[ImportDirectoryIndex].name = "import table";
        directories[ResourceDirectoryIndex].name = "resource table";
        directories[DelayImportDirectoryIndex].name = "delay-load import table";
    }

    // The section table, which follows the optional header.
    HeaderStatus SectionTable() {
        // Checked before Reaches so that an oversized count is Malformed at once, rather than
        // Short with a request for its table's bytes.
        if (sectionCount > MostSections) {
            return Malformed(std::to_string(sectionCount) + " sections, more than " + std::to_string(MostSections));
        }
        if (!Reaches(optionalEnd + SectionHeader::Size * sectionCount, "section table outside the file")) {
            return HeaderStatus::Short;
        }
        image.sections.clear();
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t at = optionalEnd + SectionHeader::Size * i;
            Section section;
            const std::string_view name =
                bytes.substr(static_cast<std::size_t>(at + SectionHeader::Name), SectionHeader::NameSize);
            // A name filling all eight bytes has no zero; find then returns npos, which is larger
            // than any size, so min keeps all eight.
            section.name = std::string(name.substr(0, std::min(name.find('\0'), name.size())));
            section.virtualSize = U32(bytes, at + SectionHeader::VirtualSize);
            section.virtualAddress = U32(bytes, at + SectionHeader::VirtualAddress);
            section.rawSize = U32(bytes, at + SectionHeader::SizeOfRawData);
            section.rawOffset = U32(bytes, at + SectionHeader::PointerToRawData);
            section.characteristics = U32(bytes, at + SectionHeader::Characteristics);
            image.sections.push_back(std::move(section));
        }
        return HeaderStatus::Read;
    }
};

// Reads the headers at the start of `bytes` into `image` and `directories`.
// `needed` is how many bytes the headers take as far as they were read; with Short, `error`
// is what a file that ends there is told.
HeaderStatus ReadHeaders(std::string_view bytes, PeFile& image, DirectoryTable& directories, std::uint64_t& needed,
                         std::string& error) {
    HeaderReading reading{bytes, image, directories, needed, error};
    // Signature sets coff, CoffHeader sets optional, optionalEnd and sectionCount, and the later
    // steps depend on those values, so this order must not change.
    for (HeaderStatus (HeaderReading::*step)() : {&HeaderReading::Signature, &HeaderReading::CoffHeader,
                                                   &HeaderReading::OptionalFields, &HeaderReading::SectionTable}) {
        const HeaderStatus status = (reading.*step)();
        // Short and Malformed both stop the walk, leaving needed at the size the failing or last
        // successful step asked for.
        if (status != HeaderStatus::Read) return status;
    }
    return HeaderStatus::Read;
}

}  // namespace

std::uint32_t FileBackedSize(const Section& section) {
    // A virtualSize of 0x1200 with a rawSize of 0x1400 takes 0x1200 bytes from the file; a
    // virtualSize of 0 takes the whole rawSize.
    return section.virtualSize == 0 ? section.rawSize : std::min(section.rawSize, section.virtualSize);
}

std::string_view SectionFileBytes(std::string_view file, const Section& section) {
    // When the file ends inside the section, substr clamps the count, so the view is shorter than
    // FileBackedSize.
    if (section.rawOffset >= file.size()) return {};
    return file.substr(section.rawOffset, FileBackedSize(section));
}

std::optional<std::uint64_t> DirectoryEntry(const PeFile& image, std::uint32_t index) {
    if (index >= image.directoryCount) return std::nullopt;
    // Computed in 64 bits so that the table offset plus index times entry size cannot wrap.
    return std::uint64_t{image.directoryTableOffset} + DataDirectory::EntrySize * index;
}

std::optional<Location> Locate(std::string_view file, const PeFile& image, std::uint32_t rva) {
    for (const Section& section : image.sections) {
        const std::uint32_t inMemory = section.virtualSize == 0 ? section.rawSize : section.virtualSize;
        // This may wrap when rva is below virtualAddress; the first test below discards that case.
        // With virtualAddress 0x1000, inMemory 0x600 and rva 0x1800, the offset 0x800 is too large
        // and the section is skipped.
        const std::uint32_t offset = rva - section.virtualAddress;
        if (rva < section.virtualAddress || offset >= inMemory) continue;
        const std::string_view bytes = SectionFileBytes(file, section);
        // A file that ends early leaves bytes missing, not zeros.
        const bool zerosFollow = bytes.size() == FileBackedSize(section) && FileBackedSize(section) < inMemory;
        // An rva in the zero-filled tail is still found, but with no file bytes.
        if (offset >= bytes.size()) return Location{{}, zerosFollow};
        return Location{bytes.substr(offset), zerosFollow};
    }
    return std::nullopt;
}

std::optional<std::string_view> BytesFromRva(std::string_view file, const PeFile& image, std::uint32_t rva) {
    const std::optional<Location> location = Locate(file, image, rva);
    // Unlike Locate, an empty view counts as no bytes, so an rva in the zero tail gives nullopt
    // here.
    if (!location || location->fileBytes.empty()) return std::nullopt;
    return location->fileBytes;
}

std::optional<std::string_view> TextAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                          std::size_t longest) {
    const std::optional<Location> location = Locate(file, image, rva);
    if (!location) return std::nullopt;
    // One byte beyond longest leaves room for the terminator: with longest 256, 257 bytes are
    // searched, so a 256-character text still ends in time.
    const std::string_view text = location->fileBytes.substr(0, longest + 1);
    const std::size_t end = text.find('\0');
    if (end != std::string_view::npos) return text.substr(0, end);
    // The zeros after the file-backed part end a text that runs to its end.
    const bool endedByZeros = text.size() <= longest && location->zerosFollow;
    return endedByZeros ? std::optional<std::string_view>(text) : std::nullopt;
}

std::optional<std::string_view> BytesAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                           std::uint32_t size) {
    const std::optional<Location> location = Locate(file, image, rva);
    // A size of 0 succeeds for any located rva, including one in the zero tail, and gives an empty
    // view.
    if (!location || location->fileBytes.size() < size) return std::nullopt;
    return location->fileBytes.substr(0, size);
}

std::optional<std::uint64_t> PeFileExtent(std::string_view start, std::string& error) {
    PeFile image;
    DirectoryTable directories;
    std::uint64_t needed = 0;
    const HeaderStatus status = ReadHeaders(start, image, directories, needed, error);
    // A Short status continues, because its needed may already exceed the 4 GiB limit below.
    if (status == HeaderStatus::Malformed) return std::nullopt;
    if (needed > LargestPeFile) {
        error = "larger than a PE file can be: its headers end past 4 GiB";
        return std::nullopt;
    }
    // Reaches wrote a reason on Short, and that reason must not reach a caller that gets a count.
    error.clear();
    // The headers end beyond start, so the caller reads this many bytes and asks again.
    if (status == HeaderStatus::Short) return needed;
    std::uint64_t extent = needed;
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const Section& section = image.sections[i];
        // Sections with no file-backed bytes are skipped, so their rawOffset never widens the
        // extent.
        if (FileBackedSize(section) == 0) continue;
        const std::uint64_t end = std::uint64_t{section.rawOffset} + FileBackedSize(section);
        if (end > LargestPeFile) {
            error = "larger than a PE file can be: section " + std::to_string(i + 1) + " (" + section.name +
                    ") ends past 4 GiB";
            return std::nullopt;
        }
        extent = std::max(extent, end);
    }
    return extent;
}

std::optional<std::string_view> Directory::Bytes(std::string_view file, const PeFile& image,
                                                std::string& error) const {
    const std::optional<std::string_view> bytes = BytesAtRva(file, image, rva, size);
    // Its return value is not needed; only the message it writes into error is kept.
    if (!bytes) Fail(error, "its " + Hex(size) + " bytes lie outside the file");
    return bytes;
}

bool ReadPeFile(std::string_view bytes, PeFile& image, std::string& error, Directories read) {
    // Reset so that no sections, imports or offsets from an earlier image survive a failed or
    // partial read.
    image = PeFile{};
    DirectoryTable directories;
    std::uint64_t needed = 0;
    // A Short status is a failure here; error already holds the reason Reaches gave.
    if (ReadHeaders(bytes, image, directories, needed, error) != HeaderStatus::Read) return false;
    if (read == Directories::All) {
        const Directory& imports = directories[ImportDirectoryIndex];
        if (imports.rva != 0 && !ReadImports(bytes, image, imports, error)) return false;
        const Directory& delayed = directories[DelayImportDirectoryIndex];
        if (delayed.rva != 0 && !ReadDelayImports(bytes, image, delayed, error)) return false;
        const Directory& exports = directories[ExportDirectoryIndex];
        if (exports.rva != 0 && !ReadExports(bytes, image, exports, error)) return false;
        const Directory& loadConfig = directories[LoadConfigDirectoryIndex];
        // ReadLoadConfig cannot fail the read; a damaged load configuration leaves both guard
        // slots at 0.
        if (loadConfig.rva != 0) ReadLoadConfig(bytes, image, loadConfig);
    }
    // Exception and relocation locations are copied even for ResourcesOnly, because they come
    // straight from the table without a reader; exceptionSize is kept only with a nonzero RVA.
    image.exceptionRva = directories[ExceptionDirectoryIndex].rva;
    if (image.exceptionRva != 0) image.exceptionSize = directories[ExceptionDirectoryIndex].size;
    if (directories[RelocationDirectoryIndex].rva != 0) {
        image.relocationsRva = directories[RelocationDirectoryIndex].rva;
        image.relocationsSize = directories[RelocationDirectoryIndex].size;
    }
    const Directory& resources = directories[ResourceDirectoryIndex];
    // Resources are read for either value of read, and a damaged resource tree fails the whole
    // call.
    if (resources.rva == 0) return true;
    return ReadResourceDirectory(bytes, image, resources, error);
}

}  // namespace quorlinde::pe
