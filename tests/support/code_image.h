// A valid program around given code, for the tests and the fuzz target of the code analysis:
// one code section at CodeRva holding the code (the entry point is its first byte), an
// import section that imports LoadStrings from Quorlinde.dll, and GetProcAddress,
// LoadLibraryA and LoadLibraryW from KERNEL32.dll, and, when given, a writable data section
// after it. Nothing else: no exports, resources or relocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlinde::testing {

inline constexpr std::uint16_t MachineX86 = 0x014C;
inline constexpr std::uint16_t MachineX64 = 0x8664;
inline constexpr std::uint16_t MachineArm64 = 0xAA64;
inline constexpr std::uint32_t CodeRva = 0x1000;

// The imported functions, in the order of their slots.
enum class ImportedFunction { LoadStrings, GetProcAddress, LoadLibraryA, LoadLibraryW };
inline constexpr std::size_t ImportedFunctionCount = 4;

namespace code_image {

constexpr std::uint32_t FileAlignment = 0x200;

inline void Put(std::string& file, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

inline void PutText(std::string& file, std::size_t at, std::string_view text) { file.replace(at, text.size(), text); }

inline std::uint32_t Aligned(std::size_t size, std::uint32_t alignment) {
    return static_cast<std::uint32_t>((size + alignment - 1) / alignment * alignment);
}

inline bool Is64(std::uint16_t machine) { return machine != MachineX86; }

// The import section's layout, by offset from its start: two descriptors and the empty one,
// each library's lookup and address tables, the functions' names and the libraries'.
struct ImportedLibrary {
    std::uint32_t lookup, slots, name;
    std::uint32_t functions[3];  // their hint-and-name entries; 0: none
};
constexpr ImportedLibrary Libraries[] = {{64, 96, 260, {200, 0, 0}}, {128, 160, 280, {220, 240, 300}}};
constexpr std::uint32_t ImportBytes = 320;

// The import section at `rva`, written at `at` of `file`.
inline void PutImports(std::string& file, std::size_t at, std::uint32_t rva, bool is64) {
    const int width = is64 ? 8 : 4;
    for (int i = 0; i < 2; ++i) {
        Put(file, at + 20 * i, rva + Libraries[i].lookup, 4);
        Put(file, at + 20 * i + 12, rva + Libraries[i].name, 4);
        Put(file, at + 20 * i + 16, rva + Libraries[i].slots, 4);
        for (int k = 0; k < 3 && Libraries[i].functions[k] != 0; ++k) {
            Put(file, at + Libraries[i].lookup + width * k, rva + Libraries[i].functions[k], width);
            Put(file, at + Libraries[i].slots + width * k, rva + Libraries[i].functions[k], width);
        }
    }
    PutText(file, at + 202, "LoadStrings");
    PutText(file, at + 222, "GetProcAddress");
    PutText(file, at + 242, "LoadLibraryA");
    PutText(file, at + 260, "Quorlinde.dll");
    PutText(file, at + 280, "KERNEL32.dll");
    PutText(file, at + 302, "LoadLibraryW");
}

// The import section's relative address, after `codeSize` bytes of code.
inline std::uint32_t ImportRva(std::size_t codeSize) { return CodeRva + Aligned(codeSize, 0x1000); }

// The data section's relative address, after `codeSize` bytes of code (and the imports).
inline std::uint32_t DataRva(std::size_t codeSize) { return ImportRva(codeSize) + 0x1000; }

}  // namespace code_image

// Where the program of `machine` is based: its addresses are this plus a relative one.
inline std::uint64_t CodeImageBase(std::uint16_t machine) {
    return code_image::Is64(machine) ? 0x140000000ull : 0x400000;
}

// The address of `function`'s import slot in the program of `machine` whose code is
// `codeSize` bytes long (the slot's address does not depend on the code's bytes).
inline std::uint64_t ImportSlotAddress(std::uint16_t machine, std::size_t codeSize, ImportedFunction function) {
    const int width = code_image::Is64(machine) ? 8 : 4;
    const code_image::ImportedLibrary& library = code_image::Libraries[function == ImportedFunction::LoadStrings ? 0 : 1];
    // KERNEL32.dll's functions follow LoadStrings in the enum, in the order of their slots.
    const int index = function == ImportedFunction::LoadStrings ? 0 : static_cast<int>(function) - 1;
    return CodeImageBase(machine) + code_image::ImportRva(codeSize) + library.slots + static_cast<std::uint32_t>(width * index);
}

// The address of the data section of the program of `machine` whose code is `codeSize`
// bytes long.
inline std::uint64_t DataAddress(std::uint16_t machine, std::size_t codeSize) {
    return CodeImageBase(machine) + code_image::DataRva(codeSize);
}

// The program of `machine` (MachineX86, MachineX64 or MachineArm64) whose one code section
// holds `code`, with a writable data section holding `data` when that is not empty.
inline std::string CodeImage(std::uint16_t machine, std::string_view code, std::string_view data = {}) {
    using namespace code_image;
    const bool is64 = Is64(machine);
    const std::uint32_t codeRaw = Aligned(code.size(), FileAlignment);
    const std::uint32_t dataRaw = Aligned(data.size(), FileAlignment);
    const std::uint32_t importRva = ImportRva(code.size());
    const int sectionCount = data.empty() ? 2 : 3;
    std::string file(FileAlignment + codeRaw + FileAlignment + dataRaw, '\0');
    PutText(file, 0, "MZ");
    Put(file, 0x3C, 0x40, 4);
    PutText(file, 0x40, std::string_view("PE\0\0", 4));
    const std::size_t coff = 0x44, optional = coff + 20;
    const std::uint16_t optionalSize = is64 ? 240 : 224;
    Put(file, coff, machine, 2);
    Put(file, coff + 2, static_cast<std::uint64_t>(sectionCount), 2);
    Put(file, coff + 16, optionalSize, 2);
    Put(file, coff + 18, is64 ? 0x0022 : 0x0102, 2);
    Put(file, optional, is64 ? 0x20B : 0x10B, 2);
    Put(file, optional + 16, CodeRva, 4);
    Put(file, optional + (is64 ? 24 : 28), CodeImageBase(machine), is64 ? 8 : 4);
    Put(file, optional + 32, 0x1000, 4);
    Put(file, optional + 36, FileAlignment, 4);
    Put(file, optional + 56, importRva + 0x1000 * static_cast<std::uint32_t>(sectionCount - 1), 4);
    Put(file, optional + 60, FileAlignment, 4);
    Put(file, optional + 68, 3, 2);
    const std::size_t directories = optional + (is64 ? 112 : 96);
    Put(file, directories - 4, 16, 4);
    Put(file, directories + 8, importRva, 4);
    Put(file, directories + 12, 60, 4);
    const struct {
        const char* name;
        std::uint32_t size, rva, raw, rawOffset, characteristics;
    } sections[] = {{".text", static_cast<std::uint32_t>(code.size()), CodeRva, codeRaw, FileAlignment, 0x60000020},
                    {".idata", ImportBytes, importRva, FileAlignment, FileAlignment + codeRaw, 0xC0000040},
                    {".data", static_cast<std::uint32_t>(data.size()), DataRva(code.size()), dataRaw,
                     2 * FileAlignment + codeRaw, 0xC0000040}};
    for (int i = 0; i < sectionCount; ++i) {
        const std::size_t header = optional + optionalSize + 40 * i;
        PutText(file, header, sections[i].name);
        Put(file, header + 8, sections[i].size, 4);
        Put(file, header + 12, sections[i].rva, 4);
        Put(file, header + 16, sections[i].raw, 4);
        Put(file, header + 20, sections[i].rawOffset, 4);
        Put(file, header + 36, sections[i].characteristics, 4);
    }
    PutText(file, FileAlignment, code);
    PutImports(file, FileAlignment + codeRaw, importRva, is64);
    PutText(file, 2 * FileAlignment + codeRaw, data);
    return file;
}

}  // namespace quorlinde::testing
