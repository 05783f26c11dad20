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

}  // namespace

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

    if (directoryCount <= ResourceDirectoryIndex) return true;
    const std::uint64_t resourceEntry = directories + 8 * ResourceDirectoryIndex;
    if (resourceEntry + 8 > optional + optionalSize) return Fail(error, "optional header too short");
    const std::uint32_t resourceRva = file.U32(resourceEntry);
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
