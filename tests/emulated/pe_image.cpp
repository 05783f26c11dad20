/*
 * Loads a DLL into a Unicorn engine the way the Windows loader would, and answers small questions
 * about PE files. ReadDll parses the file through pe/ and turns away x64 images and non-DLLs.
 * MapPeImage then runs the steps in order: MapSections maps the headers and every section with its
 * protection and copies the file bytes. ApplyRelocations then adds the move's delta wherever the
 * image landed away from its preferred base, and BindImports points each import slot at its own
 * trap address recorded in importsByTrap. Last, exports and the entry point are stored as absolute
 * addresses. Every failure throws through Malformed, so a caller never receives a half-mapped
 * image.
 */
#include "tests/emulated/pe_image.h"

#include "pe/format.h"
#include "pe/pe_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace quorlinde::emulated {
namespace {

constexpr std::uint32_t PageSize = 0x1000;
// Imports are spaced 16 bytes apart from trapBase; for example, with trapBase 0x70000000 the third
// import traps at 0x70000020.
constexpr std::uint32_t TrapSlotSize = 16;

[[noreturn]] void Malformed(const std::string& what) {
    throw std::runtime_error("malformed PE image: " + what);
}

// The mask works only because PageSize is a power of two; for example, 0x1234 rounds to 0x2000,
// and 0x2000 stays 0x2000.
std::uint32_t RoundUpToPage(std::uint32_t value) { return (value + PageSize - 1) & ~(PageSize - 1); }

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The file read by pe/, the one reader of PE files: a DLL for a processor the emulator runs.
pe::PeFile ReadDll(const std::vector<std::uint8_t>& file) {
    pe::PeFile image;
    std::string error;
    if (!pe::ReadPeFile(AsText(file), image, error)) Malformed(error);
    // Only x64 is turned away here, so ProcessorOf calls every other accepted machine that is not
    // ARM64 x86.
    if (image.machine == pe::Machine::X64) Malformed("machine is neither i386 nor ARM64");
    if (!image.isDll) Malformed("not a DLL");
    return image;
}

// Reads and writes the mapped image by relative address, so that relocations are applied to
// what the loader would see after mapping.
struct ImageMemory {
    uc_engine* engine;
    std::uint64_t base;
    std::uint32_t size;
    void Check(std::uint32_t rva, std::uint32_t length) const {
        // Testing rva first and then comparing length with size - rva keeps the sum from wrapping;
        // for example, with size 0x3000, rva 0x2FFE and length 4 fails because 4 > 2.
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
        // The value is little-endian, low half first, and each half is bounds-checked on its own.
        return Read32(rva) | (static_cast<std::uint64_t>(Read32(rva + 4)) << 32);
    }
    void Write64(std::uint32_t rva, std::uint64_t value) const {
        Write32(rva, static_cast<std::uint32_t>(value));
        Write32(rva + 4, static_cast<std::uint32_t>(value >> 32));
    }
};

void MapSections(uc_engine* engine, const std::vector<std::uint8_t>& file, const pe::PeFile& image, std::uint64_t base) {
    if (uc_mem_map(engine, base, RoundUpToPage(image.headersSize), UC_PROT_READ) != UC_ERR_OK) Malformed("cannot map headers");
    // Copying at most file.size() bytes keeps a file shorter than its declared headers from being
    // read past its end.
    uc_mem_write(engine, base, file.data(), std::min<std::size_t>(image.headersSize, file.size()));
    for (const pe::Section& section : image.sections) {
        // The map covers the larger of the virtual and raw sizes; for example, virtual 0x1800 and
        // raw 0x2000 map as 0x2000.
        const std::uint32_t mappedSize = RoundUpToPage(std::max(section.virtualSize, section.rawSize));
        // The sum is taken in 64 bits so that a large section cannot wrap around and slip past the
        // image-size check.
        if (section.virtualAddress % PageSize != 0 || section.virtualAddress + std::uint64_t{mappedSize} > image.imageSize) {
            Malformed("section outside the image");
        }
        std::uint32_t protection = UC_PROT_READ;
        if (section.characteristics & pe::ImageScnMemExecute) protection |= UC_PROT_EXEC;
        if (section.characteristics & pe::ImageScnMemWrite) protection |= UC_PROT_WRITE;
        if (uc_mem_map(engine, base + section.virtualAddress, mappedSize, protection) != UC_ERR_OK) {
            Malformed("cannot map a section");
        }
        // The rest of the section stays zero, as the loader leaves it.
        const std::string_view copied = pe::SectionFileBytes(AsText(file), section);
        // A short copy means the file ends inside the section's raw data.
        if (copied.size() != pe::FileBackedSize(section)) Malformed("section data past the end of the file");
        uc_mem_write(engine, base + section.virtualAddress, copied.data(), copied.size());
    }
}

std::uint32_t ApplyRelocations(const ImageMemory& image, std::uint32_t rva, std::uint32_t size, std::uint64_t delta) {
    std::uint32_t applied = 0;
    for (std::uint32_t block = rva; block < rva + size;) {
        const std::uint32_t page = image.Read32(block + pe::BaseRelocationBlock::PageRva);
        const std::uint32_t blockSize = image.Read32(block + pe::BaseRelocationBlock::BlockSize);
        // A block must be at least its own header, because block += blockSize is the only thing
        // that advances the walk.
        if (blockSize < pe::BaseRelocationBlock::Size) Malformed("relocation block too small");
        for (std::uint32_t entry = block + pe::BaseRelocationBlock::Size; entry < block + blockSize;
             entry += pe::BaseRelocationBlock::EntrySize) {
            const std::uint16_t value = image.Read16(entry);
            const std::uint16_t type = value >> pe::BaseRelocationBlock::EntryTypeShift;
            // Absolute entries are padding; they change nothing and are not counted in the result.
            if (type == pe::RelocationAbsolute) continue;
            const std::uint32_t target = page + (value & pe::BaseRelocationBlock::EntryOffsetMask);
            if (type == pe::RelocationHighLow) {
                // Only the low 32 bits of delta are added, with wraparound. For example, preferred
                // 0x10000000 and base 0x00400000 give 0xF0400000, and 0x10001234 + 0xF0400000
                // wraps to 0x00401234.
                image.Write32(target, image.Read32(target) + static_cast<std::uint32_t>(delta));
            } else if (type == pe::RelocationDir64) {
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

// Every import slot gets its own trap address, as the loader would give it the function's.
void BindImports(const ImageMemory& memory, const pe::PeFile& image, std::uint64_t trapBase, MappedImage& mapped) {
    std::uint64_t nextTrap = trapBase;
    for (const pe::Import& import : image.imports) {
        // An import by ordinal alone gets a name such as "#7", so it can still be told apart in
        // importsByTrap.
        const std::string function = import.name.empty() ? "#" + std::to_string(import.ordinal) : import.name;
        mapped.importsByTrap[nextTrap] = BoundImport{import.library, function};
        // PE32+ slots hold 8 bytes; PE32 slots hold 4, so the trap address is truncated to 32 bits
        // there.
        if (image.isPe32Plus) {
            memory.Write64(import.slotRva, nextTrap);
        } else {
            memory.Write32(import.slotRva, static_cast<std::uint32_t>(nextTrap));
        }
        nextTrap += TrapSlotSize;
    }
}

}  // namespace

std::map<std::uint16_t, std::vector<std::uint8_t>> ReadRawDataResources(const std::vector<std::uint8_t>& bytes) {
    pe::PeFile image;
    std::string error;
    if (!pe::ReadPeFile(AsText(bytes), image, error)) Malformed(error);
    std::map<std::uint16_t, std::vector<std::uint8_t>> resources;
    for (const pe::Resource& resource : image.resources) {
        // Only raw-data resources with 16-bit identifiers fit the map's key; all others are
        // skipped.
        if (resource.type != pe::RawDataType || resource.identifier > 0xFFFF) continue;
        // Of several languages, the first in the directory (the lowest language identifier).
        resources.emplace(static_cast<std::uint16_t>(resource.identifier),
                          std::vector<std::uint8_t>(resource.bytes.begin(), resource.bytes.end()));
    }
    return resources;
}

std::string Hex(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::uint32_t ReadGuest32(uc_engine* engine, std::uint64_t address) {
    std::uint8_t b[4] = {};
    uc_mem_read(engine, address, b, 4);
    // The top byte is widened before its 24-bit shift so that a byte of 0x80 or above cannot
    // overflow a signed int.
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
    // The whole file is read in binary mode, with no newline translation.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Processor ProcessorOf(const std::vector<std::uint8_t>& file) {
    // ProcessorOf and PreferredBaseOf each parse and check the file again, so both throw on the
    // same inputs as MapPeImage.
    return ReadDll(file).machine == pe::Machine::Arm64 ? Processor::Arm64 : Processor::X86;
}

std::uint64_t PreferredBaseOf(const std::vector<std::uint8_t>& file) { return ReadDll(file).imageBase; }

MappedImage MapPeImage(uc_engine* engine, const std::vector<std::uint8_t>& file,
                       std::optional<std::uint64_t> base, std::uint64_t trapBase) {
    const pe::PeFile image = ReadDll(file);
    MappedImage mapped;
    mapped.preferredBase = image.imageBase;
    mapped.base = base.value_or(image.imageBase);
    mapped.size = image.imageSize;
    // The base is checked whether the caller supplied it or it was taken from the file's preferred
    // base.
    if (mapped.base % 0x10000 != 0) Malformed("image base not 64 KiB aligned");
    MapSections(engine, file, image, mapped.base);
    for (const pe::Section& section : image.sections) {
        // Sections are keyed by name, so a later section with the same name replaces an earlier
        // one.
        mapped.sectionsByName[section.name] = {mapped.base + section.virtualAddress, section.virtualSize};
    }
    const ImageMemory memory{engine, mapped.base, mapped.size};
    if (mapped.base != mapped.preferredBase) {
        // Without relocations an image moves only if it says nothing needs fixing up.
        if (image.relocationsRva != 0 && image.relocationsSize != 0) {
            // The subtraction is unsigned, so a downward move wraps; adding the wrapped delta back
            // in ApplyRelocations undoes the wrap.
            mapped.relocationsApplied = ApplyRelocations(memory, image.relocationsRva, image.relocationsSize,
                                                         mapped.base - mapped.preferredBase);
        } else if (image.relocationsStripped) {
            Malformed("image must move but its relocations were stripped");
        }
    }
    // Imports are bound after relocation, so the trap addresses written into the slots are the
    // final values.
    BindImports(memory, image, trapBase, mapped);
    mapped.exportedLibraryName = image.exportName;
    for (const pe::Export& exported : image.exports) {
        mapped.exportsByOrdinal[exported.ordinal] = mapped.base + exported.rva;
        // Every export is reachable by ordinal; only named exports also go into exportsByName.
        if (!exported.name.empty()) mapped.exportsByName[exported.name] = mapped.base + exported.rva;
    }
    // An entry RVA of zero means the DLL has no entry point, and 0 is stored in that case.
    mapped.entryPoint = image.entryRva != 0 ? mapped.base + image.entryRva : 0;
    return mapped;
}

}  // namespace quorlinde::emulated
