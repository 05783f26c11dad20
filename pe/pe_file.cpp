#include "pe/pe_file.h"

#include "pe/bytes.h"
#include "pe/failure.h"
#include "pe/format.h"
#include "quorlinde_architectures.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quorlinde::pe {
namespace {

constexpr std::size_t MostTexts = 65536;
constexpr std::size_t MostImports = 65536;
constexpr std::size_t MostExports = 65536;
constexpr std::size_t LongestName = 256;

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
    std::optional<std::string_view> Bytes(std::string_view file, const PeFile& image, std::string& error) const {
        const std::optional<std::string_view> bytes = BytesAtRva(file, image, rva, size);
        if (!bytes) Fail(error, "its " + Hex(size) + " bytes lie outside the file");
        return bytes;
    }
};

using DirectoryTable = std::array<Directory, MostDirectories>;

// How far ReadHeaders got: the headers read, bytes that end before the headers do, or bytes
// that are no PE file (or one this reader refuses).
enum class HeaderStatus { Read, Short, Malformed };

// Reads the headers at the start of `bytes` into `image` and `directories`.
// `needed` is how many bytes the headers take as far as they were read; with Short, `error`
// is what a file that ends there is told.
HeaderStatus ReadHeaders(std::string_view bytes, PeFile& image, DirectoryTable& directories, std::uint64_t& needed,
                         std::string& error) {
    // Whether the bytes reach `size`; if not, a file that ends here is told `reason`.
    auto reaches = [&](std::uint64_t size, const char* reason) {
        needed = size;
        if (!Holds(bytes, 0, size)) error = reason;
        return Holds(bytes, 0, size);
    };
    auto malformed = [&](std::string reason) {
        error = std::move(reason);
        return HeaderStatus::Malformed;
    };
    constexpr const char* NoMz = "not a PE file: no MZ header";
    if (bytes.size() >= DosHeader::Magic.size() && bytes.substr(0, DosHeader::Magic.size()) != DosHeader::Magic) {
        return malformed(NoMz);
    }
    if (!reaches(DosHeader::Size, NoMz)) return HeaderStatus::Short;
    const std::uint64_t signature = U32(bytes, DosHeader::AddressOfNewExeHeader);
    constexpr const char* NoSignature = "not a PE file: no PE signature";
    if (!reaches(signature + PeSignature.size() + FileHeader::Size, NoSignature)) return HeaderStatus::Short;
    if (bytes.substr(static_cast<std::size_t>(signature), PeSignature.size()) != PeSignature) {
        return malformed(NoSignature);
    }
    const std::uint64_t coff = signature + PeSignature.size();
    switch (U16(bytes, coff + FileHeader::Machine)) {
        case MachineI386: image.machine = Machine::X86; break;
        case MachineAmd64: image.machine = Machine::X64; break;
        case MachineArm64: image.machine = Machine::Arm64; break;
        default: return malformed("not an x86, x64 or ARM64 image");
    }
    const std::uint16_t sectionCount = U16(bytes, coff + FileHeader::NumberOfSections);
    const std::uint16_t optionalSize = U16(bytes, coff + FileHeader::SizeOfOptionalHeader);
    image.isDll = (U16(bytes, coff + FileHeader::Characteristics) & ImageFileDll) != 0;
    image.relocationsStripped = (U16(bytes, coff + FileHeader::Characteristics) & ImageFileRelocsStripped) != 0;
    const std::uint64_t optional = coff + FileHeader::Size;
    const std::uint64_t optionalEnd = optional + optionalSize;
    if (!reaches(optionalEnd, "optional header outside the file")) return HeaderStatus::Short;
    if (optionalSize < 2) return malformed("optional header too short");
    const std::uint16_t magic = U16(bytes, optional + OptionalHeader::Magic);
    if (magic != MagicPe32 && magic != MagicPe32Plus) return malformed("unknown optional header");
    image.isPe32Plus = magic == MagicPe32Plus;
    // Image base and the data directories sit at different places in the two kinds.
    const std::uint64_t directoryCountAt =
        optional + (image.isPe32Plus ? OptionalHeader::NumberOfRvaAndSizes64 : OptionalHeader::NumberOfRvaAndSizes32);
    const std::uint64_t directoryTable = directoryCountAt + 4;
    if (directoryTable > optionalEnd) return malformed("optional header too short");
    image.imageBase = image.isPe32Plus ? U64(bytes, optional + OptionalHeader::ImageBase64)
                                       : U32(bytes, optional + OptionalHeader::ImageBase32);
    image.entryRva = U32(bytes, optional + OptionalHeader::AddressOfEntryPoint);
    image.imageSize = U32(bytes, optional + OptionalHeader::SizeOfImage);
    image.headersSize = U32(bytes, optional + OptionalHeader::SizeOfHeaders);
    const std::uint32_t directoryCount = std::min(U32(bytes, directoryCountAt), MostDirectories);
    if (directoryTable + DataDirectory::EntrySize * directoryCount > optionalEnd) {
        return malformed("data directories past the optional header: " + std::to_string(directoryCount) +
                         " declared, room for " + std::to_string((optionalEnd - directoryTable) / DataDirectory::EntrySize));
    }
    image.optionalHeaderOffset = static_cast<std::uint32_t>(optional);
    image.sectionTableOffset = static_cast<std::uint32_t>(optionalEnd);
    image.directoryTableOffset = static_cast<std::uint32_t>(directoryTable);
    image.directoryCount = directoryCount;
    image.sectionAlignment = U32(bytes, optional + OptionalHeader::SectionAlignment);
    image.fileAlignment = U32(bytes, optional + OptionalHeader::FileAlignment);
    directories = {};
    for (std::uint32_t i = 0; i < directoryCount; ++i) {
        const std::uint64_t entry = directoryTable + DataDirectory::EntrySize * i;
        directories[i].rva = U32(bytes, entry + DataDirectory::RelativeVirtualAddress);
        directories[i].size = U32(bytes, entry + DataDirectory::Size);
    }
    directories[ExportDirectoryIndex].name = "export table";
    directories[ImportDirectoryIndex].name = "import table";
    directories[ResourceDirectoryIndex].name = "resource table";
    directories[DelayImportDirectoryIndex].name = "delay-load import table";

    if (sectionCount > MostSections) {
        return malformed(std::to_string(sectionCount) + " sections, more than " + std::to_string(MostSections));
    }
    const std::uint64_t sectionTable = optionalEnd;
    if (!reaches(sectionTable + SectionHeader::Size * sectionCount, "section table outside the file")) {
        return HeaderStatus::Short;
    }
    image.sections.clear();
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = sectionTable + SectionHeader::Size * i;
        Section section;
        const std::string_view name = bytes.substr(static_cast<std::size_t>(at + SectionHeader::Name), SectionHeader::NameSize);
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

using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The resource tree: type, then identifier, then language, each a directory of entries, all
// within the resource directory's stated size.
struct ResourceWalk {
    std::string_view file;
    const PeFile& image;
    const Directory& table;
    std::string_view tree;  // the directory's bytes
    std::vector<Resource>& found;
    std::string& error;
    std::uint64_t entriesRead = 0;
    std::size_t texts = 0;

    bool Outside(const char* what, std::uint64_t offset) {
        return table.Fail(error, std::string(what) + " at offset " + Hex(offset) + " outside the table's " +
                                     Hex(table.size) + " bytes");
    }

    // The entries of the directory at `offset` (from the root): (name or id, target) pairs.
    bool Read(std::uint32_t offset, Entries& entries) {
        if (!Holds(tree, offset, ResourceDirectory::Size)) return Outside("directory", offset);
        const std::uint64_t count = std::uint64_t{U16(tree, offset + ResourceDirectory::NumberOfNameEntries)} +
                                    U16(tree, offset + ResourceDirectory::NumberOfIdEntries);
        entriesRead += count;
        if (entriesRead > MostResourceEntriesRead) {
            return table.Fail(error, "more than " + std::to_string(MostResourceEntriesRead) +
                                         " directory entries to read (subdirectories shared too often)");
        }
        const std::uint64_t first = std::uint64_t{offset} + ResourceDirectory::Size;
        if (!Holds(tree, first, count * ResourceDirectoryEntry::Size)) return Outside("entries of the directory", offset);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t entry = first + ResourceDirectoryEntry::Size * i;
            entries.emplace_back(U32(tree, entry + ResourceDirectoryEntry::NameOrId),
                                 U32(tree, entry + ResourceDirectoryEntry::Offset));
        }
        return true;
    }

    bool Walk() {
        Entries types;
        if (!Read(0, types)) return false;
        for (const auto& [type, typeTarget] : types) {
            // Every level must point one level down: a leaf where a directory belongs, or a
            // directory where a leaf belongs, is malformed (and a tree cannot loop, since each
            // level is read once and the depth is fixed).
            if (!(typeTarget & ResourceSubdirectoryFlag)) {
                return table.Fail(error, "type " + Hex(type) + " without a directory");
            }
            if (type & ResourceNameFlag) continue;  // named types are not the system's
            Entries identifiers;
            if (!Read(typeTarget & ~ResourceSubdirectoryFlag, identifiers)) return false;
            for (const auto& [identifier, identifierTarget] : identifiers) {
                if (!(identifierTarget & ResourceSubdirectoryFlag)) {
                    return table.Fail(error, "resource " + Hex(type) + "/" + Hex(identifier) + " without a language directory");
                }
                if (identifier & ResourceNameFlag) continue;  // named resources are not texts
                Entries languages;
                if (!Read(identifierTarget & ~ResourceSubdirectoryFlag, languages)) return false;
                for (const auto& [language, dataEntry] : languages) {
                    if (dataEntry & ResourceSubdirectoryFlag) {
                        return table.Fail(error, "resource " + Hex(type) + "/" + Hex(identifier) +
                                                     " has a directory where its language's data belongs");
                    }
                    if (!Data(type, identifier, language & 0xFFFF, dataEntry)) return false;
                }
            }
        }
        return true;
    }

    bool Data(std::uint32_t type, std::uint32_t identifier, std::uint32_t language, std::uint32_t entry) {
        if (!Holds(tree, entry, ResourceDataEntry::Size)) return Outside("data entry", entry);
        if (type == RawDataType && ++texts > MostTexts) {
            return table.Fail(error, "more than " + std::to_string(MostTexts) + " texts (RCDATA resources)");
        }
        const std::uint32_t rva = U32(tree, std::uint64_t{entry} + ResourceDataEntry::DataRva);
        const std::uint32_t size = U32(tree, std::uint64_t{entry} + ResourceDataEntry::DataSize);
        // Empty data needs no bytes, wherever it is said to lie (it may end its section).
        const std::optional<std::string_view> data = size == 0 ? file.substr(0, 0) : BytesAtRva(file, image, rva, size);
        if (!data) {
            return table.Fail(error, "data of resource " + Hex(type) + "/" + Hex(identifier) + " at RVA " + Hex(rva) +
                                         " (" + Hex(size) + " bytes) outside the file");
        }
        found.push_back({type, identifier, language, *data});
        return true;
    }
};

// The functions one library's lookup table at `names` names, with their slots in the address
// table at `slots`, appended to `found` (which holds at most MostImports). `table` places errors.
bool ReadImportedFunctions(std::string_view bytes, const PeFile& image, const Directory& table,
                           std::string_view library, std::uint32_t names, std::uint32_t slots,
                           std::vector<Import>& found, std::string& error) {
    const std::uint32_t width = image.isPe32Plus ? 8 : 4;
    for (std::uint64_t k = 0;; ++k) {
        if (found.size() == MostImports) return table.Fail(error, "more than 65536 imports");
        const std::uint64_t thunkRva = names + k * width;
        const std::optional<std::string_view> thunk =
            thunkRva <= 0xFFFFFFFFu ? BytesAtRva(bytes, image, static_cast<std::uint32_t>(thunkRva), width)
                                    : std::nullopt;
        if (!thunk) {
            return table.Fail(error, "lookup table of " + std::string(library) + " at RVA " + Hex(thunkRva) +
                                         " outside the file");
        }
        const std::uint64_t item = image.isPe32Plus ? U64(*thunk, 0) : U32(*thunk, 0);
        if (item == 0) return true;
        Import import;
        import.library = std::string(library);
        import.slotRva = static_cast<std::uint32_t>(slots + k * width);
        const bool byOrdinal = (item >> (width * 8 - 1)) != 0;
        if (byOrdinal) {
            import.ordinal = static_cast<std::uint16_t>(item & 0xFFFF);
        } else {
            const std::uint32_t hint = static_cast<std::uint32_t>(item & 0x7FFFFFFF);
            const std::optional<std::string_view> name = TextAtRva(bytes, image, hint + HintSize, LongestName);
            if (!name) return table.Fail(error, "imported name at RVA " + Hex(hint + HintSize) + " outside the file");
            import.name = std::string(*name);
        }
        found.push_back(std::move(import));
    }
}

bool ReadImports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    const std::optional<std::string_view> descriptors = table.Bytes(bytes, image, error);
    if (!descriptors) return false;
    for (std::size_t offset = 0;; offset += ImportDescriptor::Size) {
        if (descriptors->size() - offset < ImportDescriptor::Size) {
            return table.Fail(error, "no terminating entry in its " + Hex(table.size) + " bytes");
        }
        const std::string_view fields = descriptors->substr(offset, ImportDescriptor::Size);
        const std::uint32_t lookup = U32(fields, ImportDescriptor::ImportLookupTableRva);
        const std::uint32_t nameRva = U32(fields, ImportDescriptor::NameRva);
        const std::uint32_t slots = U32(fields, ImportDescriptor::ImportAddressTableRva);
        // The loader stops at the first entry without a name or an address table.
        if (nameRva == 0 || slots == 0) return true;
        const std::optional<std::string_view> library = TextAtRva(bytes, image, nameRva, LongestName);
        if (!library) return table.Fail(error, "library name at RVA " + Hex(nameRva) + " outside the file");
        // The lookup table names the functions; without one, the address table does (before
        // binding, both hold the same).
        if (!ReadImportedFunctions(bytes, image, table, *library, lookup != 0 ? lookup : slots, slots, image.imports,
                                   error)) {
            return false;
        }
    }
}

// One delay-load descriptor (32 bytes: attributes, then the addresses of the library's name,
// its module handle, its address table, its name table, the bound and unload address tables,
// and a time stamp), its addresses made relative. Descriptors of old linkers hold virtual
// addresses instead of relative ones (attribute bit 0 clear); an address of 0 stays 0.
struct DelayDescriptor {
    std::uint32_t attributes = 0;
    std::uint32_t name = 0;
    std::uint32_t handle = 0;
    std::uint32_t slots = 0;
    std::uint32_t names = 0;
    std::uint32_t boundSlots = 0;
    std::uint32_t unloadSlots = 0;
};

DelayDescriptor DecodeDelayDescriptor(std::string_view fields, const PeFile& image) {
    namespace Field = DelayImportDescriptor;
    const std::uint32_t attributes = U32(fields, Field::Attributes);
    const bool relative = (attributes & DelayAttributeRvaBased) != 0;
    const std::uint32_t base = relative ? 0 : static_cast<std::uint32_t>(image.imageBase);
    auto address = [&](std::uint64_t at) { return U32(fields, at) == 0 ? 0 : U32(fields, at) - base; };
    return {attributes,
            address(Field::Name),
            address(Field::ModuleHandle),
            address(Field::DelayImportAddressTable),
            address(Field::DelayImportNameTable),
            address(Field::BoundDelayImportTable),
            address(Field::UnloadDelayImportTable)};
}

// Reads the library `descriptor` (at `descriptorRva`) names and its functions into `found`;
// `table` places errors.
bool ReadDelayDescriptor(std::string_view bytes, const PeFile& image, const Directory& table, std::uint32_t descriptorRva,
                         const DelayDescriptor& descriptor, std::vector<Import>& found, std::string& error) {
    const std::optional<std::string_view> library = TextAtRva(bytes, image, descriptor.name, LongestName);
    if (!library) return table.Fail(error, "library name at RVA " + Hex(descriptor.name) + " outside the file");
    const std::size_t first = found.size();
    if (!ReadImportedFunctions(bytes, image, table, *library, descriptor.names, descriptor.slots, found, error)) return false;
    for (std::size_t i = first; i < found.size(); ++i) found[i].descriptorRva = descriptorRva;
    return true;
}

// The delay-load directory: descriptors within its stated size, up to an empty one or the
// size's end.
bool ReadDelayImports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    const std::optional<std::string_view> descriptors = table.Bytes(bytes, image, error);
    if (!descriptors) return false;
    for (std::size_t offset = 0; offset < descriptors->size(); offset += DelayImportDescriptor::Size) {
        if (descriptors->size() - offset < DelayImportDescriptor::Size) {
            return table.Fail(error, "descriptor at RVA " + Hex(table.rva + offset) + " runs past the table's " +
                                         Hex(table.size) + " bytes");
        }
        const DelayDescriptor descriptor =
            DecodeDelayDescriptor(descriptors->substr(offset, DelayImportDescriptor::Size), image);
        if (descriptor.name == 0) return true;
        if (!ReadDelayDescriptor(bytes, image, table, static_cast<std::uint32_t>(table.rva + offset), descriptor,
                                 image.delayImports, error)) {
            return false;
        }
    }
    return true;
}

bool ReadExports(std::string_view bytes, PeFile& image, const Directory& table, std::string& error) {
    if (table.size < ExportDirectory::Size) {
        return table.Fail(error, Hex(table.size) + " bytes, too few for an export directory");
    }
    const std::optional<std::string_view> directory = table.Bytes(bytes, image, error);
    if (!directory) return false;
    const std::string_view fields = *directory;
    if (const std::optional<std::string_view> name = TextAtRva(bytes, image, U32(fields, ExportDirectory::NameRva), LongestName)) {
        image.exportName = std::string(*name);
    }
    const std::uint32_t base = U32(fields, ExportDirectory::OrdinalBase);
    const std::uint32_t functionCount = U32(fields, ExportDirectory::AddressTableEntries);
    const std::uint32_t nameCount = U32(fields, ExportDirectory::NumberOfNamePointers);
    for (const std::uint32_t count : {functionCount, nameCount}) {
        if (count > MostExports) return table.Fail(error, Hex(count) + " exports, more than 65536");
    }
    // Each table within the file, or a reason that names it.
    auto tableAt = [&](std::uint32_t rva, std::uint32_t size, const char* what) {
        const std::optional<std::string_view> found = BytesAtRva(bytes, image, rva, size);
        if (!found) table.Fail(error, std::string(what) + " at RVA " + Hex(rva) + " outside the file");
        return found;
    };
    const std::optional<std::string_view> functions = tableAt(U32(fields, ExportDirectory::ExportAddressTableRva), functionCount * 4, "address table");
    if (!functions) return false;
    const std::optional<std::string_view> names = tableAt(U32(fields, ExportDirectory::NamePointerRva), nameCount * 4, "name table");
    if (!names) return false;
    const std::optional<std::string_view> ordinals = tableAt(U32(fields, ExportDirectory::OrdinalTableRva), nameCount * 2, "ordinal table");
    if (!ordinals) return false;
    std::vector<std::size_t> exportOf(functionCount, MostExports);  // by index into the functions
    for (std::uint32_t i = 0; i < functionCount; ++i) {
        const std::uint32_t address = U32(*functions, i * 4);
        if (address == 0) continue;
        Export exported{{}, base + i, address, {}};
        // An address inside the export directory names another DLL's function, not code.
        if (address - table.rva < table.size) {
            const std::optional<std::string_view> forwarder = TextAtRva(bytes, image, address, LongestName);
            if (!forwarder) return table.Fail(error, "forwarder at RVA " + Hex(address) + " outside the file");
            exported.forwarder = std::string(*forwarder);
        }
        exportOf[i] = image.exports.size();
        image.exports.push_back(std::move(exported));
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const std::uint16_t index = U16(*ordinals, i * 2);
        const std::uint32_t nameRva = U32(*names, i * 4);
        const std::optional<std::string_view> name = TextAtRva(bytes, image, nameRva, LongestName);
        if (!name) return table.Fail(error, "exported name at RVA " + Hex(nameRva) + " outside the file");
        if (index < functionCount && exportOf[index] != MostExports && image.exports[exportOf[index]].name.empty()) {
            image.exports[exportOf[index]].name = std::string(*name);
        }
    }
    return true;
}

}  // namespace

std::uint32_t FileBackedSize(const Section& section) {
    return section.virtualSize == 0 ? section.rawSize : std::min(section.rawSize, section.virtualSize);
}

std::string_view SectionFileBytes(std::string_view file, const Section& section) {
    if (section.rawOffset >= file.size()) return {};
    return file.substr(section.rawOffset, FileBackedSize(section));
}

namespace {

// Where relative virtual address `rva` lies in the image as the loader maps it.
struct Location {
    std::string_view fileBytes;  // from `rva` to the end of its section's file-backed part
    bool zerosFollow = false;    // the section goes on in memory after them, as zeros
};

// The one address map: every read by address goes through here. nullopt when `rva` lies in
// no section.
std::optional<Location> Locate(std::string_view file, const PeFile& image, std::uint32_t rva) {
    for (const Section& section : image.sections) {
        const std::uint32_t inMemory = section.virtualSize == 0 ? section.rawSize : section.virtualSize;
        const std::uint32_t offset = rva - section.virtualAddress;
        if (rva < section.virtualAddress || offset >= inMemory) continue;
        const std::string_view bytes = SectionFileBytes(file, section);
        // A file that ends early leaves bytes missing, not zeros.
        const bool zerosFollow = bytes.size() == FileBackedSize(section) && FileBackedSize(section) < inMemory;
        if (offset >= bytes.size()) return Location{{}, zerosFollow};
        return Location{bytes.substr(offset), zerosFollow};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> BytesFromRva(std::string_view file, const PeFile& image, std::uint32_t rva) {
    const std::optional<Location> location = Locate(file, image, rva);
    if (!location || location->fileBytes.empty()) return std::nullopt;
    return location->fileBytes;
}

std::optional<std::string_view> TextAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                          std::size_t longest) {
    const std::optional<Location> location = Locate(file, image, rva);
    if (!location) return std::nullopt;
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
    if (!location || location->fileBytes.size() < size) return std::nullopt;
    return location->fileBytes.substr(0, size);
}

namespace {

// The search for descriptors without a directory reads the functions of at most this many
// records that name a wanted library: a linker leaves one per library.
constexpr std::size_t MostDescriptorsTried = 16;

// Whether `descriptor` looks like one a linker wrote: relative or virtual addresses, every
// address it needs in the image, the module handle's in a section, and the optional tables
// absent or in the image. Its library name and functions are read after.
bool PlausibleDelayDescriptor(std::string_view file, const PeFile& image, const DelayDescriptor& descriptor) {
    auto inImage = [&](std::uint32_t rva) { return rva != 0 && rva < image.imageSize; };
    auto absentOrInImage = [&](std::uint32_t rva) { return rva == 0 || rva < image.imageSize; };
    // The comparisons first: most records fail them, and zeros fail them all.
    return descriptor.attributes <= 1 && inImage(descriptor.name) && inImage(descriptor.slots) &&
           inImage(descriptor.names) && absentOrInImage(descriptor.boundSlots) &&
           absentOrInImage(descriptor.unloadSlots) && Locate(file, image, descriptor.handle).has_value();
}

}  // namespace

FoundDelayImports FindDelayImports(std::string_view file, const PeFile& image,
                                   bool (*wanted)(std::string_view library)) {
    FoundDelayImports found;
    const std::uint32_t width = image.isPe32Plus ? 8 : 4;
    std::size_t tried = 0;
    for (const Section& section : image.sections) {
        if (section.characteristics & ImageScnMemDiscardable) continue;
        const std::string_view bytes = SectionFileBytes(file, section);
        for (std::size_t offset = 0; bytes.size() - offset >= DelayImportDescriptor::Size; offset += 4) {
            const DelayDescriptor descriptor =
                DecodeDelayDescriptor(bytes.substr(offset, DelayImportDescriptor::Size), image);
            if (!PlausibleDelayDescriptor(file, image, descriptor)) continue;
            const std::optional<std::string_view> library = TextAtRva(file, image, descriptor.name, LongestName);
            if (!library || !wanted(*library)) continue;
            if (++tried > MostDescriptorsTried) {
                found.stopped = true;
                return found;
            }
            const Directory place{"delay-load descriptor", static_cast<std::uint32_t>(section.virtualAddress + offset),
                                  DelayImportDescriptor::Size};
            std::vector<Import> imports;
            std::string ignored;
            // Its functions named, each with its slot in the file: the slots hold the thunks
            // that load the library.
            if (!ReadDelayDescriptor(file, image, place, place.rva, descriptor, imports, ignored) ||
                !BytesAtRva(file, image, descriptor.slots, static_cast<std::uint32_t>(imports.size() * width))) {
                continue;
            }
            if (found.imports.size() + imports.size() > MostImports) {
                found.stopped = true;
                return found;
            }
            found.imports.insert(found.imports.end(), imports.begin(), imports.end());
        }
    }
    return found;
}

// Every machine the reader gives is an architecture of the table, which names it.
constexpr bool HasArchitectureRow(Machine machine) {
    for (const ArchitectureRow& row : ArchitectureRows) {
        if (row.machine == machine) return true;
    }
    return false;
}
static_assert(HasArchitectureRow(Machine::X86) && HasArchitectureRow(Machine::X64) &&
                  HasArchitectureRow(Machine::Arm64),
              "a machine without a row in cmake/Architecture.cmake");

const char* MachineName(Machine machine) {
    for (const ArchitectureRow& row : ArchitectureRows) {
        if (row.machine == machine) return row.name;
    }
    return "unknown";  // never: see HasArchitectureRow
}

std::optional<std::uint64_t> PeFileExtent(std::string_view start, std::string& error) {
    PeFile image;
    DirectoryTable directories;
    std::uint64_t needed = 0;
    const HeaderStatus status = ReadHeaders(start, image, directories, needed, error);
    if (status == HeaderStatus::Malformed) return std::nullopt;
    if (needed > LargestPeFile) {
        error = "larger than a PE file can be: its headers end past 4 GiB";
        return std::nullopt;
    }
    error.clear();
    if (status == HeaderStatus::Short) return needed;
    std::uint64_t extent = needed;
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const Section& section = image.sections[i];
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

bool ReadPeFile(std::string_view bytes, PeFile& image, std::string& error, Directories read) {
    image = PeFile{};
    DirectoryTable directories;
    std::uint64_t needed = 0;
    if (ReadHeaders(bytes, image, directories, needed, error) != HeaderStatus::Read) return false;
    if (read == Directories::All) {
        const Directory& imports = directories[ImportDirectoryIndex];
        if (imports.rva != 0 && !ReadImports(bytes, image, imports, error)) return false;
        const Directory& delayed = directories[DelayImportDirectoryIndex];
        if (delayed.rva != 0 && !ReadDelayImports(bytes, image, delayed, error)) return false;
        const Directory& exports = directories[ExportDirectoryIndex];
        if (exports.rva != 0 && !ReadExports(bytes, image, exports, error)) return false;
    }
    image.exceptionRva = directories[ExceptionDirectoryIndex].rva;
    if (image.exceptionRva != 0) image.exceptionSize = directories[ExceptionDirectoryIndex].size;
    if (directories[RelocationDirectoryIndex].rva != 0) {
        image.relocationsRva = directories[RelocationDirectoryIndex].rva;
        image.relocationsSize = directories[RelocationDirectoryIndex].size;
    }
    const Directory& resources = directories[ResourceDirectoryIndex];
    if (resources.rva == 0) return true;
    const std::optional<std::string_view> tree = resources.Bytes(bytes, image, error);
    if (!tree) return false;
    ResourceWalk walk{bytes, image, resources, *tree, image.resources, error};
    return walk.Walk();
}

}  // namespace quorlinde::pe
