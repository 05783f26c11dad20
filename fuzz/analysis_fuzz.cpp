// Property: the code analysis behind `quorlinde host` never crashes, reads outside the file or
// runs without bound, whatever the code: the input's first byte picks the machine (x86, x64,
// ARM64), the rest is the code section of a valid program that imports LoadStrings from
// Quorlinde.dll and GetProcAddress and LoadLibraryA from KERNEL32.dll. And an accepted token
// is given only when every use was followed and every call's tokens agree with it.
#include "fuzz/fuzz_check.h"
#include "include/quorlinde_format.h"
#include "pe/pe_file.h"
#include "tools/host_report.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t MostCode = 1 << 16;
constexpr std::uint32_t CodeRva = 0x1000;
constexpr std::uint32_t FileAlignment = 0x200;

void Put(std::string& file, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

void PutText(std::string& file, std::size_t at, std::string_view text) { file.replace(at, text.size(), text); }

std::uint32_t Aligned(std::size_t size, std::uint32_t alignment) {
    return static_cast<std::uint32_t>((size + alignment - 1) / alignment * alignment);
}

// The import section at `rva`: descriptors, lookup and address tables, names.
void PutImports(std::string& file, std::size_t at, std::uint32_t rva, bool is64) {
    const int width = is64 ? 8 : 4;
    const struct {
        std::uint32_t lookup, slots, name;
        std::uint32_t functions[2];
    } libraries[] = {{64, 96, 260, {200, 0}}, {128, 160, 280, {220, 240}}};
    for (int i = 0; i < 2; ++i) {
        Put(file, at + 20 * i, rva + libraries[i].lookup, 4);
        Put(file, at + 20 * i + 12, rva + libraries[i].name, 4);
        Put(file, at + 20 * i + 16, rva + libraries[i].slots, 4);
        for (int k = 0; k < 2 && libraries[i].functions[k] != 0; ++k) {
            Put(file, at + libraries[i].lookup + width * k, rva + libraries[i].functions[k], width);
            Put(file, at + libraries[i].slots + width * k, rva + libraries[i].functions[k], width);
        }
    }
    PutText(file, at + 202, "LoadStrings");
    PutText(file, at + 222, "GetProcAddress");
    PutText(file, at + 242, "LoadLibraryA");
    PutText(file, at + 260, "Quorlinde.dll");
    PutText(file, at + 280, "KERNEL32.dll");
}

// A program whose one code section holds `code`.
std::string Program(std::uint16_t machine, std::string_view code) {
    const bool is64 = machine != 0x014C;
    const std::uint32_t codeRaw = Aligned(code.size(), FileAlignment);
    const std::uint32_t importRva = CodeRva + Aligned(code.size(), 0x1000);
    std::string file(FileAlignment + codeRaw + FileAlignment, '\0');
    PutText(file, 0, "MZ");
    Put(file, 0x3C, 0x40, 4);
    PutText(file, 0x40, std::string_view("PE\0\0", 4));
    const std::size_t coff = 0x44, optional = coff + 20;
    const std::uint16_t optionalSize = is64 ? 240 : 224;
    Put(file, coff, machine, 2);
    Put(file, coff + 2, 2, 2);
    Put(file, coff + 16, optionalSize, 2);
    Put(file, coff + 18, is64 ? 0x0022 : 0x0102, 2);
    Put(file, optional, is64 ? 0x20B : 0x10B, 2);
    Put(file, optional + 16, CodeRva, 4);
    Put(file, optional + (is64 ? 24 : 28), is64 ? 0x140000000ull : 0x400000, is64 ? 8 : 4);
    Put(file, optional + 32, 0x1000, 4);
    Put(file, optional + 36, FileAlignment, 4);
    Put(file, optional + 56, importRva + 0x1000, 4);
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
                    {".idata", 300, importRva, FileAlignment, FileAlignment + codeRaw, 0xC0000040}};
    for (int i = 0; i < 2; ++i) {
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
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size - 1 > MostCode) return 0;
    const std::uint16_t machines[] = {0x014C, 0x8664, 0xAA64};
    const std::string file =
        Program(machines[data[0] % 3], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    quorlinde::pe::PeFile image;
    std::string error;
    FUZZ_CHECK(quorlinde::pe::ReadPeFile(file, image, error));
    FUZZ_CHECK(image.imports.size() == 3);
    const quorlinde::HostReport report = quorlinde::ReportHost(image, file);
    FUZZ_CHECK(report.code.analysed);
    if (report.acceptedToken) {
        FUZZ_CHECK(report.code.unresolved.empty() && !report.code.stoppedAtBudget && !report.code.callSites.empty());
        for (const quorlinde::CallSite& site : report.code.callSites) {
            FUZZ_CHECK(site.everyPathKnown);
            for (const std::uint32_t token : site.tokens) {
                FUZZ_CHECK(QUORLINDE_ACCEPTED_TOKEN(token) == *report.acceptedToken);
            }
        }
    } else {
        FUZZ_CHECK(!report.acceptedTokenNote.empty());
    }
    FUZZ_CHECK(!quorlinde::HostReportJson(report).empty());
    return 0;
}
