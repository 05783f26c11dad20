#include "pe/pe_file.h"

#include <algorithm>

namespace quorlinde::pe {
namespace {

constexpr std::uint16_t MachineI386 = 0x014C;
constexpr std::uint16_t MachineAmd64 = 0x8664;
constexpr std::uint16_t MachineArm64 = 0xAA64;
constexpr std::uint16_t MagicPe32 = 0x010B;
constexpr std::uint16_t MagicPe32Plus = 0x020B;
constexpr std::uint16_t CharacteristicDll = 0x2000;
constexpr std::uint16_t CharacteristicRelocationsStripped = 0x0001;
constexpr std::uint32_t RelocationDirectoryIndex = 5;
constexpr std::uint32_t ResourceDirectoryIndex = 2;
constexpr std::uint32_t SubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t NameFlag = 0x80000000u;
constexpr std::size_t MostSections = 96;
constexpr std::size_t MostResources = 65536;
// Directories may share subdirectories; the entries read in all are bounded, so that no tree
// makes the walk take longer than reading a few megabytes.
constexpr std::uint64_t MostDirectoryEntries = std::uint64_t{1} << 20;

// Little-endian reads that fail, rather than read, outside the bytes.
struct Reader {
    std::string_view bytes;
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }
    std::uint16_t U16(std::uint64_t offset) const {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t U32(std::uint64_t offset) const {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    std::uint64_t U64(std::uint64_t offset) const {
        return U32(offset) | (static_cast<std::uint64_t>(U32(offset + 4)) << 32);
    }
};

bool Fail(std::string& error, const char* reason) {
    error = reason;
    return false;
}

// The resource tree: type, then identifier, then language, each a directory of entries.
struct ResourceWalk {
    const Reader& file;
    const PeFile& image;
    std::string_view directory;  // the resource section's bytes from the tree's root
    std::vector<Resource>& found;
    std::string& error;
    std::uint64_t entriesRead = 0;

    // The entries of the directory at `offset` (from the root): (name or id, target) pairs.
    bool Entries(std::uint32_t offset, std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
        const Reader tree{directory};
        if (!tree.Has(offset, 16)) return Fail(error, "resource directory outside its section");
        const std::uint64_t count = std::uint64_t{tree.U16(offset + 12)} + tree.U16(offset + 14);
        entriesRead += count;
        if (entriesRead > MostDirectoryEntries) return Fail(error, "resource tree too large");
        if (!tree.Has(offset + 16, count * 8)) return Fail(error, "resource directory entries outside their section");
        for (std::uint64_t i = 0; i < count; ++i) {
            entries.emplace_back(tree.U32(offset + 16 + 8 * i), tree.U32(offset + 20 + 8 * i));
        }
        return true;
    }

    bool Walk() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> types;
        if (!Entries(0, types)) return false;
        for (const auto& [type, typeTarget] : types) {
            // Every level must point one level down: a leaf where a directory belongs, or a
            // directory where a leaf belongs, is malformed (and a tree cannot loop, since each
            // level is read once and the depth is fixed).
            if (!(typeTarget & SubdirectoryFlag)) return Fail(error, "resource type without a directory");
            if (type & NameFlag) continue;  // named types are not the system's
            std::vector<std::pair<std::uint32_t, std::uint32_t>> identifiers;
            if (!Entries(typeTarget & ~SubdirectoryFlag, identifiers)) return false;
            for (const auto& [identifier, identifierTarget] : identifiers) {
                if (!(identifierTarget & SubdirectoryFlag)) return Fail(error, "resource without a language directory");
                if (identifier & NameFlag) continue;  // named resources are not texts
                std::vector<std::pair<std::uint32_t, std::uint32_t>> languages;
                if (!Entries(identifierTarget & ~SubdirectoryFlag, languages)) return false;
                for (const auto& [language, dataEntry] : languages) {
                    if (dataEntry & SubdirectoryFlag) return Fail(error, "resource language entry is a directory");
                    if (!Data(type, identifier, language & 0xFFFF, dataEntry)) return false;
                }
            }
        }
        return true;
    }

    bool Data(std::uint32_t type, std::uint32_t identifier, std::uint32_t language, std::uint32_t entry) {
        const Reader tree{directory};
        if (!tree.Has(entry, 16)) return Fail(error, "resource data entry outside its section");
        if (found.size() == MostResources) return Fail(error, "more than 65536 resources");
        const std::uint32_t rva = tree.U32(entry);
        const std::uint32_t size = tree.U32(entry + 4);
        const std::optional<std::string_view> bytes = BytesAtRva(file.bytes, image, rva, size);
        if (!bytes) return Fail(error, "resource data outside the file");
        found.push_back({type, identifier, language, *bytes});
        return true;
    }
};

constexpr std::uint32_t ExportDirectoryIndex = 0;
constexpr std::uint32_t ImportDirectoryIndex = 1;
constexpr std::uint32_t ExceptionDirectoryIndex = 3;
constexpr std::uint32_t DelayImportDirectoryIndex = 13;
constexpr std::size_t MostImports = 65536;
constexpr std::size_t MostExports = 65536;
constexpr std::size_t LongestName = 256;

// The functions one library's lookup `table` names, with their slots in the address table at
// `slots`, appended to `found` (which holds at most MostImports).
bool ReadImportedFunctions(std::string_view bytes, const PeFile& image, std::string_view library, std::uint32_t table,
                           std::uint32_t slots, std::vector<Import>& found, std::string& error) {
    const std::uint32_t width = image.isPe32Plus ? 8 : 4;
    for (std::uint32_t k = 0;; ++k) {
        if (found.size() == MostImports) return Fail(error, "more than 65536 imports");
        const std::optional<std::string_view> thunk = BytesAtRva(bytes, image, table + k * width, width);
        if (!thunk) return Fail(error, "import lookup table outside the file");
        const Reader value{*thunk};
        const std::uint64_t item = image.isPe32Plus ? value.U64(0) : value.U32(0);
        if (item == 0) return true;
        Import import;
        import.library = std::string(library);
        import.slotRva = slots + k * width;
        const bool byOrdinal = (item >> (width * 8 - 1)) != 0;
        if (byOrdinal) {
            import.ordinal = static_cast<std::uint16_t>(item & 0xFFFF);
        } else {
            const std::optional<std::string_view> name =
                TextAtRva(bytes, image, static_cast<std::uint32_t>(item & 0x7FFFFFFF) + 2, LongestName);
            if (!name) return Fail(error, "imported name outside the file");
            import.name = std::string(*name);
        }
        found.push_back(std::move(import));
        if (table + (k + 1) * std::uint64_t{width} > 0xFFFFFFFFu) return Fail(error, "import table too long");
    }
}

// The delay-load directory: 32-byte descriptors (attributes, name, module handle, address
// table, name table, ...) up to an empty one. Descriptors of old linkers hold virtual
// addresses instead of relative ones (attribute bit 0 clear).
bool ReadDelayImports(std::string_view bytes, PeFile& image, std::uint32_t rva, std::string& error) {
    for (std::uint64_t descriptor = rva; descriptor <= 0xFFFFFFFFu - 32; descriptor += 32) {
        const std::optional<std::string_view> entry =
            BytesAtRva(bytes, image, static_cast<std::uint32_t>(descriptor), 32);
        if (!entry) return Fail(error, "delay-load directory outside the file");
        const Reader fields{*entry};
        const bool relative = (fields.U32(0) & 1) != 0;
        const std::uint32_t base = relative ? 0 : static_cast<std::uint32_t>(image.imageBase);
        const std::uint32_t nameRva = fields.U32(4) - base;
        if (fields.U32(4) == 0) return true;
        const std::optional<std::string_view> library = TextAtRva(bytes, image, nameRva, LongestName);
        if (!library) return Fail(error, "delay-load library name outside the file");
        if (!ReadImportedFunctions(bytes, image, *library, fields.U32(16) - base, fields.U32(12) - base,
                                   image.delayImports, error)) {
            return false;
        }
    }
    return Fail(error, "delay-load directory too long");
}

bool ReadImports(std::string_view bytes, PeFile& image, std::uint32_t rva, std::string& error) {
    for (std::uint32_t descriptor = rva;; descriptor += 20) {
        const std::optional<std::string_view> entry = BytesAtRva(bytes, image, descriptor, 20);
        if (!entry) return Fail(error, "import directory outside the file");
        const Reader fields{*entry};
        const std::uint32_t lookup = fields.U32(0);
        const std::uint32_t nameRva = fields.U32(12);
        const std::uint32_t slots = fields.U32(16);
        if (nameRva == 0 && slots == 0) return true;
        const std::optional<std::string_view> library = TextAtRva(bytes, image, nameRva, LongestName);
        if (!library) return Fail(error, "import library name outside the file");
        // The lookup table names the functions; without one, the address table does (before
        // binding, both hold the same).
        if (!ReadImportedFunctions(bytes, image, *library, lookup != 0 ? lookup : slots, slots, image.imports, error)) {
            return false;
        }
        if (descriptor > 0xFFFFFFFFu - 40) return Fail(error, "import directory too long");
    }
}

bool ReadExports(std::string_view bytes, PeFile& image, std::uint32_t rva, std::string& error) {
    const std::optional<std::string_view> directory = BytesAtRva(bytes, image, rva, 40);
    if (!directory) return Fail(error, "export directory outside the file");
    const Reader fields{*directory};
    if (const std::optional<std::string_view> name = TextAtRva(bytes, image, fields.U32(12), LongestName)) {
        image.exportName = std::string(*name);
    }
    const std::uint32_t base = fields.U32(16);
    const std::uint32_t functionCount = fields.U32(20);
    const std::uint32_t nameCount = fields.U32(24);
    if (functionCount > MostExports || nameCount > MostExports) return Fail(error, "more than 65536 exports");
    const std::optional<std::string_view> functions = BytesAtRva(bytes, image, fields.U32(28), functionCount * 4);
    const std::optional<std::string_view> names = BytesAtRva(bytes, image, fields.U32(32), nameCount * 4);
    const std::optional<std::string_view> ordinals = BytesAtRva(bytes, image, fields.U32(36), nameCount * 2);
    if (!functions || !names || !ordinals) return Fail(error, "export tables outside the file");
    std::vector<std::size_t> exportOf(functionCount, MostExports);  // by index into the functions
    for (std::uint32_t i = 0; i < functionCount; ++i) {
        const std::uint32_t address = Reader{*functions}.U32(i * 4);
        if (address == 0) continue;
        exportOf[i] = image.exports.size();
        image.exports.push_back({{}, base + i, address});
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const std::uint16_t index = Reader{*ordinals}.U16(i * 2);
        const std::optional<std::string_view> name = TextAtRva(bytes, image, Reader{*names}.U32(i * 4), LongestName);
        if (!name) return Fail(error, "exported name outside the file");
        if (index < functionCount && exportOf[index] != MostExports && image.exports[exportOf[index]].name.empty()) {
            image.exports[exportOf[index]].name = std::string(*name);
        }
    }
    return true;
}

}  // namespace

std::optional<std::string_view> TextAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                          std::size_t longest) {
    for (const Section& section : image.sections) {
        const std::uint64_t start = section.virtualAddress;
        const std::uint64_t inFile = std::min(section.rawSize, std::max(section.virtualSize, section.rawSize));
        if (rva < start || rva >= start + inFile) continue;
        const std::uint64_t offset = section.rawOffset + (rva - start);
        const std::uint64_t available = std::min<std::uint64_t>(inFile - (rva - start), longest + 1);
        if (!Reader{file}.Has(offset, available)) return std::nullopt;
        const std::string_view text = file.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(available));
        const std::size_t end = text.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        return text.substr(0, end);
    }
    return std::nullopt;
}

const char* MachineName(Machine machine) {
    switch (machine) {
        case Machine::X64: return "x64";
        case Machine::Arm64: return "arm64";
        case Machine::X86: break;
    }
    return "x86";
}

std::optional<std::string_view> BytesAtRva(std::string_view file, const PeFile& image, std::uint32_t rva,
                                           std::uint32_t size) {
    for (const Section& section : image.sections) {
        const std::uint64_t start = section.virtualAddress;
        const std::uint64_t inFile = std::min(section.rawSize, std::max(section.virtualSize, section.rawSize));
        if (rva < start || std::uint64_t{rva} + size > start + inFile) continue;
        const std::uint64_t offset = section.rawOffset + (rva - start);
        if (!Reader{file}.Has(offset, size)) return std::nullopt;
        return file.substr(static_cast<std::size_t>(offset), size);
    }
    return std::nullopt;
}

bool ReadPeFile(std::string_view bytes, PeFile& image, std::string& error) {
    const Reader file{bytes};
    image = PeFile{};
    if (!file.Has(0, 0x40) || bytes.substr(0, 2) != "MZ") return Fail(error, "not a PE file: no MZ header");
    const std::uint64_t signature = file.U32(0x3C);
    if (!file.Has(signature, 24) || bytes.substr(static_cast<std::size_t>(signature), 4) != std::string_view("PE\0\0", 4)) {
        return Fail(error, "not a PE file: no PE signature");
    }
    const std::uint64_t coff = signature + 4;
    switch (file.U16(coff)) {
        case MachineI386: image.machine = Machine::X86; break;
        case MachineAmd64: image.machine = Machine::X64; break;
        case MachineArm64: image.machine = Machine::Arm64; break;
        default: return Fail(error, "not an x86, x64 or ARM64 image");
    }
    const std::uint16_t sectionCount = file.U16(coff + 2);
    const std::uint16_t optionalSize = file.U16(coff + 16);
    image.isDll = (file.U16(coff + 18) & CharacteristicDll) != 0;
    image.relocationsStripped = (file.U16(coff + 18) & CharacteristicRelocationsStripped) != 0;
    const std::uint64_t optional = coff + 20;
    if (!file.Has(optional, optionalSize) || optionalSize < 2) return Fail(error, "optional header outside the file");
    const std::uint16_t magic = file.U16(optional);
    if (magic != MagicPe32 && magic != MagicPe32Plus) return Fail(error, "unknown optional header");
    image.isPe32Plus = magic == MagicPe32Plus;
    // Image base and the data directories sit at different places in the two kinds.
    const std::uint64_t directoryCountAt = optional + (image.isPe32Plus ? 108 : 92);
    const std::uint64_t directories = directoryCountAt + 4;
    if (directoryCountAt + 4 > optional + optionalSize) return Fail(error, "optional header too short");
    image.imageBase = image.isPe32Plus ? file.U64(optional + 24) : file.U32(optional + 28);
    image.entryRva = file.U32(optional + 16);
    image.imageSize = file.U32(optional + 56);
    image.headersSize = file.U32(optional + 60);
    const std::uint32_t directoryCount = file.U32(directoryCountAt);

    if (sectionCount > MostSections) return Fail(error, "more than 96 sections");
    const std::uint64_t sectionTable = optional + optionalSize;
    if (!file.Has(sectionTable, std::uint64_t{sectionCount} * 40)) return Fail(error, "section table outside the file");
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = sectionTable + 40u * i;
        Section section;
        const std::string_view name = bytes.substr(static_cast<std::size_t>(at), 8);
        section.name = std::string(name.substr(0, std::min(name.find('\0'), name.size())));
        section.virtualSize = file.U32(at + 8);
        section.virtualAddress = file.U32(at + 12);
        section.rawSize = file.U32(at + 16);
        section.rawOffset = file.U32(at + 20);
        section.characteristics = file.U32(at + 36);
        image.sections.push_back(std::move(section));
    }

    // A directory's address, or 0 when the header has no such directory.
    auto directoryRva = [&](std::uint32_t index) -> std::uint32_t {
        const std::uint64_t entry = directories + 8 * index;
        if (index >= directoryCount || entry + 8 > optional + optionalSize) return 0;
        return file.U32(entry);
    };
    if (const std::uint32_t imports = directoryRva(ImportDirectoryIndex); imports != 0) {
        if (!ReadImports(bytes, image, imports, error)) return false;
    }
    if (const std::uint32_t exports = directoryRva(ExportDirectoryIndex); exports != 0) {
        if (!ReadExports(bytes, image, exports, error)) return false;
    }
    // Only the code analysis reads delay-loaded imports: a damaged table leaves them out.
    if (const std::uint32_t delayed = directoryRva(DelayImportDirectoryIndex); delayed != 0) {
        std::string ignored;
        if (!ReadDelayImports(bytes, image, delayed, ignored)) image.delayImports.clear();
    }
    image.exceptionRva = directoryRva(ExceptionDirectoryIndex);
    if (image.exceptionRva != 0) image.exceptionSize = file.U32(directories + 8 * ExceptionDirectoryIndex + 4);
    image.relocationsRva = directoryRva(RelocationDirectoryIndex);
    if (image.relocationsRva != 0 && directories + 8 * RelocationDirectoryIndex + 8 <= optional + optionalSize) {
        image.relocationsSize = file.U32(directories + 8 * RelocationDirectoryIndex + 4);
    }
    const std::uint32_t resourceRva = directoryRva(ResourceDirectoryIndex);
    if (resourceRva == 0) return true;
    // The tree may point anywhere in its section: it is read within the section's file bytes.
    for (const Section& section : image.sections) {
        const std::uint64_t inFile = std::min(section.rawSize, std::max(section.virtualSize, section.rawSize));
        if (resourceRva < section.virtualAddress || resourceRva >= section.virtualAddress + inFile) continue;
        const std::uint64_t offset = section.rawOffset + (resourceRva - section.virtualAddress);
        const std::uint64_t length = inFile - (resourceRva - section.virtualAddress);
        if (!file.Has(offset, length)) return Fail(error, "resource section outside the file");
        ResourceWalk walk{file, image, bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)),
                          image.resources, error};
        return walk.Walk();
    }
    return Fail(error, "resource directory outside every section");
}

}  // namespace quorlinde::pe
