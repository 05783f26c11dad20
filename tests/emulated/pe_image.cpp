#include "tests/emulated/pe_image.h"

#include "pe/pe_file.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorlinde::emulated {
namespace {

constexpr std::uint16_t MachineI386 = 0x014C;
constexpr std::uint16_t MachineArm64 = 0xAA64;
constexpr std::uint16_t OptionalHeaderMagicPe32 = 0x010B;
constexpr std::uint16_t OptionalHeaderMagicPe32Plus = 0x020B;
constexpr std::uint16_t CharacteristicDll = 0x2000;
constexpr std::uint16_t CharacteristicRelocationsStripped = 0x0001;
constexpr std::uint32_t DirectoryExport = 0;
constexpr std::uint32_t DirectoryImport = 1;
constexpr std::uint32_t DirectoryRelocation = 5;
constexpr std::uint32_t SectionExecute = 0x20000000;
constexpr std::uint32_t SectionWrite = 0x80000000;
constexpr std::uint32_t PageSize = 0x1000;
constexpr std::uint32_t TrapSlotSize = 16;
constexpr std::uint16_t RelocationAbsolute = 0;
constexpr std::uint16_t RelocationHighLow = 3;
constexpr std::uint16_t RelocationDir64 = 10;

[[noreturn]] void Malformed(const std::string& what) {
    throw std::runtime_error("malformed PE image: " + what);
}

std::uint32_t RoundUpToPage(std::uint32_t value) { return (value + PageSize - 1) & ~(PageSize - 1); }

// Little-endian reads from the file, checked against its end.
struct FileReader {
    const std::vector<std::uint8_t>& bytes;
    std::uint32_t Read32(std::size_t offset) const {
        if (offset + 4 > bytes.size()) Malformed("read past the end of the file");
        return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
               (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
    }
    std::uint16_t Read16(std::size_t offset) const {
        if (offset + 2 > bytes.size()) Malformed("read past the end of the file");
        return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
};

// Reads from the mapped image by relative address, so that every table is read as the
// loader would see it after mapping.
struct ImageReader {
    uc_engine* engine;
    std::uint64_t base;
    std::uint32_t size;
    void Check(std::uint32_t rva, std::uint32_t length) const {
        if (rva > size || length > size - rva) Malformed("address outside the image");
    }
    std::uint32_t Read32(std::uint32_t rva) const {
        Check(rva, 4);
        return ReadGuest32(engine, base + rva);
    }
    std::uint16_t Read16(std::uint32_t rva) const {
        Check(rva, 2);
        std::uint8_t b[2];
        uc_mem_read(engine, base + rva, b, 2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    void Write32(std::uint32_t rva, std::uint32_t value) const {
        Check(rva, 4);
        WriteGuest32(engine, base + rva, value);
    }
    std::uint64_t Read64(std::uint32_t rva) const {
        return Read32(rva) | (static_cast<std::uint64_t>(Read32(rva + 4)) << 32);
    }
    void Write64(std::uint32_t rva, std::uint64_t value) const {
        Write32(rva, static_cast<std::uint32_t>(value));
        Write32(rva + 4, static_cast<std::uint32_t>(value >> 32));
    }
    std::string ReadString(std::uint32_t rva) const {
        std::string text;
        for (;; ++rva) {
            Check(rva, 1);
            char c;
            uc_mem_read(engine, base + rva, &c, 1);
            if (c == '\0') return text;
            text.push_back(c);
        }
    }
};

struct Headers {
    bool pe32Plus;  // PE32+: 64-bit image base and import slots
    std::uint32_t peOffset;
    std::uint16_t sectionCount;
    std::uint32_t optionalOffset;
    std::uint16_t optionalSize;
    std::uint64_t preferredBase;
    std::uint32_t imageSize;
    std::uint32_t headersSize;
    std::uint32_t entryRva;
    std::uint32_t directoryCount;
};

Headers ParseHeaders(const FileReader& file) {
    if (file.bytes.size() < 0x40 || file.bytes[0] != 'M' || file.bytes[1] != 'Z') Malformed("no MZ header");
    Headers headers{};
    headers.peOffset = file.Read32(0x3C);
    if (file.Read32(headers.peOffset) != 0x00004550) Malformed("no PE signature");
    const std::uint32_t coff = headers.peOffset + 4;
    const std::uint16_t machine = file.Read16(coff);
    if (machine != MachineI386 && machine != MachineArm64) Malformed("machine is neither i386 nor ARM64");
    if (!(file.Read16(coff + 18) & CharacteristicDll)) Malformed("not a DLL");
    headers.sectionCount = file.Read16(coff + 2);
    headers.optionalSize = file.Read16(coff + 16);
    headers.optionalOffset = coff + 20;
    const std::uint16_t magic = file.Read16(headers.optionalOffset);
    if (magic != (machine == MachineI386 ? OptionalHeaderMagicPe32 : OptionalHeaderMagicPe32Plus)) {
        Malformed("optional header does not match the machine");
    }
    headers.pe32Plus = magic == OptionalHeaderMagicPe32Plus;
    headers.entryRva = file.Read32(headers.optionalOffset + 16);
    headers.preferredBase = headers.pe32Plus ? file.Read32(headers.optionalOffset + 24) |
                                                   (static_cast<std::uint64_t>(file.Read32(headers.optionalOffset + 28)) << 32)
                                             : file.Read32(headers.optionalOffset + 28);
    headers.imageSize = file.Read32(headers.optionalOffset + 56);
    headers.headersSize = file.Read32(headers.optionalOffset + 60);
    headers.directoryCount = file.Read32(headers.optionalOffset + (headers.pe32Plus ? 108 : 92));
    return headers;
}

std::uint32_t DirectoryRva(const FileReader& file, const Headers& headers, std::uint32_t index,
                           std::uint32_t* size) {
    if (index >= headers.directoryCount) {
        *size = 0;
        return 0;
    }
    const std::uint32_t entry = headers.optionalOffset + (headers.pe32Plus ? 112 : 96) + 8 * index;
    *size = file.Read32(entry + 4);
    return file.Read32(entry);
}

void MapSections(uc_engine* engine, const FileReader& file, const Headers& headers, std::uint64_t base) {
    const std::uint32_t headerPages = RoundUpToPage(headers.headersSize);
    if (uc_mem_map(engine, base, headerPages, UC_PROT_READ) != UC_ERR_OK) Malformed("cannot map headers");
    uc_mem_write(engine, base, file.bytes.data(), std::min<std::size_t>(headers.headersSize, file.bytes.size()));

    const std::uint32_t table = headers.optionalOffset + headers.optionalSize;
    for (std::uint16_t i = 0; i < headers.sectionCount; ++i) {
        const std::uint32_t section = table + 40u * i;
        const std::uint32_t virtualSize = file.Read32(section + 8);
        const std::uint32_t rva = file.Read32(section + 12);
        const std::uint32_t rawSize = file.Read32(section + 16);
        const std::uint32_t rawOffset = file.Read32(section + 20);
        const std::uint32_t characteristics = file.Read32(section + 36);
        const std::uint32_t mappedSize = RoundUpToPage(std::max(virtualSize, rawSize));
        if (rva % PageSize != 0 || rva + mappedSize > headers.imageSize) Malformed("section outside the image");
        std::uint32_t protection = UC_PROT_READ;
        if (characteristics & SectionExecute) protection |= UC_PROT_EXEC;
        if (characteristics & SectionWrite) protection |= UC_PROT_WRITE;
        if (uc_mem_map(engine, base + rva, mappedSize, protection) != UC_ERR_OK) Malformed("cannot map a section");
        const std::uint32_t copied = std::min(rawSize, virtualSize == 0 ? rawSize : virtualSize);
        if (rawOffset + copied > file.bytes.size()) Malformed("section data past the end of the file");
        uc_mem_write(engine, base + rva, file.bytes.data() + rawOffset, copied);
    }
}

std::uint32_t ApplyRelocations(const ImageReader& image, std::uint32_t rva, std::uint32_t size,
                               std::uint64_t delta) {
    std::uint32_t applied = 0;
    for (std::uint32_t block = rva; block < rva + size;) {
        const std::uint32_t page = image.Read32(block);
        const std::uint32_t blockSize = image.Read32(block + 4);
        if (blockSize < 8) Malformed("relocation block too small");
        for (std::uint32_t entry = block + 8; entry < block + blockSize; entry += 2) {
            const std::uint16_t value = image.Read16(entry);
            const std::uint16_t type = value >> 12;
            if (type == RelocationAbsolute) continue;
            const std::uint32_t target = page + (value & 0x0FFFu);
            if (type == RelocationHighLow) {
                image.Write32(target, image.Read32(target) + static_cast<std::uint32_t>(delta));
            } else if (type == RelocationDir64) {
                image.Write64(target, image.Read64(target) + delta);
            } else {
                Malformed("unsupported relocation type");
            }
            ++applied;
        }
        block += blockSize;
    }
    return applied;
}

void BindImports(const ImageReader& image, std::uint32_t rva, bool pe32Plus, std::uint64_t trapBase,
                 MappedImage& mapped) {
    std::uint64_t nextTrap = trapBase;
    const std::uint32_t slot = pe32Plus ? 8 : 4;
    const std::uint64_t byOrdinal = pe32Plus ? std::uint64_t{1} << 63 : 0x80000000u;
    for (std::uint32_t descriptor = rva;; descriptor += 20) {
        const std::uint32_t lookupRva = image.Read32(descriptor);
        const std::uint32_t nameRva = image.Read32(descriptor + 12);
        const std::uint32_t addressRva = image.Read32(descriptor + 16);
        if (nameRva == 0 && addressRva == 0) break;
        const std::string library = image.ReadString(nameRva);
        const std::uint32_t names = lookupRva != 0 ? lookupRva : addressRva;
        for (std::uint32_t k = 0;; k += slot) {
            const std::uint64_t thunk = pe32Plus ? image.Read64(names + k) : image.Read32(names + k);
            if (thunk == 0) break;
            const std::string function = (thunk & byOrdinal)
                                             ? "#" + std::to_string(thunk & 0xFFFFu)
                                             : image.ReadString(static_cast<std::uint32_t>(thunk) + 2);
            mapped.importsByTrap[nextTrap] = BoundImport{library, function};
            if (pe32Plus) {
                image.Write64(addressRva + k, nextTrap);
            } else {
                image.Write32(addressRva + k, static_cast<std::uint32_t>(nextTrap));
            }
            nextTrap += TrapSlotSize;
        }
    }
}

void ReadExports(const ImageReader& image, std::uint32_t rva, MappedImage& mapped) {
    mapped.exportedLibraryName = image.ReadString(image.Read32(rva + 12));
    const std::uint32_t ordinalBase = image.Read32(rva + 16);
    const std::uint32_t functionCount = image.Read32(rva + 20);
    const std::uint32_t nameCount = image.Read32(rva + 24);
    const std::uint32_t functions = image.Read32(rva + 28);
    const std::uint32_t names = image.Read32(rva + 32);
    const std::uint32_t nameOrdinals = image.Read32(rva + 36);
    for (std::uint32_t i = 0; i < functionCount; ++i) {
        const std::uint32_t address = image.Read32(functions + 4 * i);
        if (address != 0) mapped.exportsByOrdinal[ordinalBase + i] = mapped.base + address;
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const std::uint16_t index = image.Read16(nameOrdinals + 2 * i);
        if (index >= functionCount) Malformed("export name points past the address table");
        mapped.exportsByName[image.ReadString(image.Read32(names + 4 * i))] =
            mapped.base + image.Read32(functions + 4 * index);
    }
}

}  // namespace

std::map<std::uint16_t, std::vector<std::uint8_t>> ReadRawDataResources(const std::vector<std::uint8_t>& bytes) {
    const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    pe::PeFile image;
    std::string error;
    if (!pe::ReadPeFile(file, image, error)) Malformed(error);
    std::map<std::uint16_t, std::vector<std::uint8_t>> resources;
    for (const pe::Resource& resource : image.resources) {
        if (resource.type != pe::RawDataType || resource.identifier > 0xFFFF) continue;
        // Of several languages, the first in the directory (the lowest language identifier).
        resources.emplace(static_cast<std::uint16_t>(resource.identifier),
                          std::vector<std::uint8_t>(resource.bytes.begin(), resource.bytes.end()));
    }
    return resources;
}

std::uint32_t ReadGuest32(uc_engine* engine, std::uint64_t address) {
    std::uint8_t b[4] = {};
    uc_mem_read(engine, address, b, 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void WriteGuest32(uc_engine* engine, std::uint64_t address, std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    uc_mem_write(engine, address, b, 4);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Processor ProcessorOf(const std::vector<std::uint8_t>& file) {
    const FileReader reader{file};
    const Headers headers = ParseHeaders(reader);
    return reader.Read16(headers.peOffset + 4) == MachineArm64 ? Processor::Arm64 : Processor::X86;
}

std::uint64_t PreferredBaseOf(const std::vector<std::uint8_t>& file) {
    return ParseHeaders(FileReader{file}).preferredBase;
}

MappedImage MapPeImage(uc_engine* engine, const std::vector<std::uint8_t>& file,
                       std::optional<std::uint64_t> base, std::uint64_t trapBase) {
    const FileReader reader{file};
    const Headers headers = ParseHeaders(reader);
    MappedImage mapped;
    mapped.preferredBase = headers.preferredBase;
    mapped.base = base.value_or(headers.preferredBase);
    mapped.size = headers.imageSize;
    if (mapped.base % 0x10000 != 0) Malformed("image base not 64 KiB aligned");
    MapSections(engine, reader, headers, mapped.base);
    const ImageReader image{engine, mapped.base, mapped.size};

    std::uint32_t size = 0;
    const std::uint32_t relocations = DirectoryRva(reader, headers, DirectoryRelocation, &size);
    if (mapped.base != mapped.preferredBase) {
        // Without relocations an image moves only if it says nothing needs fixing up.
        if (relocations != 0 && size != 0) {
            mapped.relocationsApplied = ApplyRelocations(image, relocations, size, mapped.base - mapped.preferredBase);
        } else if (reader.Read16(headers.peOffset + 4 + 18) & CharacteristicRelocationsStripped) {
            Malformed("image must move but its relocations were stripped");
        }
    }
    const std::uint32_t imports = DirectoryRva(reader, headers, DirectoryImport, &size);
    if (imports != 0 && size != 0) BindImports(image, imports, headers.pe32Plus, trapBase, mapped);
    const std::uint32_t exports = DirectoryRva(reader, headers, DirectoryExport, &size);
    if (exports != 0 && size != 0) ReadExports(image, exports, mapped);
    mapped.entryPoint = headers.entryRva != 0 ? mapped.base + headers.entryRva : 0;
    return mapped;
}

}  // namespace quorlinde::emulated
