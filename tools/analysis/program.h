// The program as the code analysis sees it: its code by virtual address, the imported
// functions it follows (by the address of their slot), the texts and initial values that
// code points at. Reads the file's bytes only; maps nothing.
#pragma once

#include "pe/pe_file.h"
#include "tools/analysis/value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde::analysis {

class Program {
public:
    // Reads `image` (of `file`, which must outlive this) once: sections and imports.
    Program(const pe::PeFile& image, std::string_view file);

    const pe::PeFile& Image() const { return image_; }
    // The bits of a pointer in its code: 32 or 64, as its machine's row says (instruction_sets.h).
    int PointerBits() const;

    // The code bytes from `address` to the end of its executable section; empty when
    // `address` is in no executable section.
    std::string_view CodeAt(std::uint64_t address) const;
    bool IsCode(std::uint64_t address) const { return !CodeAt(address).empty(); }
    // Each executable section: its virtual address and bytes in the file.
    const std::vector<std::pair<std::uint64_t, std::string_view>>& CodeSections() const { return code_; }

    // The followed function whose import slot (or delay-load slot) is at `address`.
    std::optional<Imported> ImportAt(std::uint64_t address) const;
    // Every slot of LoadStrings (imported and delay-loaded).
    std::vector<std::uint64_t> LoadStringsSlots() const;
    // Whether the program's code can come by LoadStrings' address at all: it imports (or
    // delay-loads) LoadStrings, or GetProcAddress, which may give it. Without either, no
    // code of it can call LoadStrings, whatever the code does.
    bool MayReachLoadStrings() const;

    // Where the delay-load slots point before their first call: the linker's thunks that
    // load the DLL and fill the slot in.
    std::vector<std::uint64_t> DelayLoadThunks() const;

    // Where code that others call starts: the entry point and the exports.
    std::vector<std::uint64_t> EntryPoints() const;
    // The functions the exception directory (.pdata) lists, on x64 and ARM64.
    std::vector<std::uint64_t> FunctionTable() const;

    // The zero-terminated text at `address`, 8-bit or UTF-16 (`wide`; ASCII only), at most
    // 256 characters; nullopt when the file holds none there.
    std::optional<std::string> TextAt(std::uint64_t address, bool wide) const;

    // The 4 bytes at `address` as the file holds them (little-endian); nullopt when the file
    // does not hold them.
    std::optional<std::uint32_t> InitialWord(std::uint64_t address) const;
    // The pointer-sized value at `address` as the file holds it; nullopt when the file does
    // not hold it.
    std::optional<std::uint64_t> InitialPointer(std::uint64_t address) const;

    // The span [start, end) in memory of the section that holds `address`; nullopt outside
    // every section.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> SectionSpan(std::uint64_t address) const;
    // Whether `address` lies in a section the program may write as it runs.
    bool IsWritable(std::uint64_t address) const;

    // Every pointer the file bytes of the sections that hold no code may hold, that points
    // into the image: (where it lies, where it points). Tables of functions, vtables,
    // constructor lists and exception scope tables are such values. In an image with base
    // relocations, the fields they fix up; else every pointer-sized value at pointer alignment.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> DataPointers() const;

    // Every 4-byte value at 4-byte alignment in the file bytes of the sections that hold no
    // code and are not discardable, outside the image's own directories (imports, exports,
    // resources, .pdata, relocations, debug), that is an address relative to the image base
    // within it, told to `each` as (where it lies, the address it names). Tables of such
    // addresses (`.rva` in assembly, `&__ImageBase + offset`) name code and data so.
    void ForEachRelativeAddress(const std::function<void(std::uint64_t where, std::uint64_t target)>& each) const;

    // The code that exception or termination handlers cover, as the exception directory's
    // unwind information states it (x64 and ARM64): [start, end) of each such function.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> HandledCode() const;


private:
    std::optional<std::uint32_t> RelativeAddress(std::uint64_t address) const;
    const pe::Section* SectionOf(std::uint64_t address) const;

    const pe::PeFile& image_;
    std::string_view file_;
    std::vector<std::pair<std::uint64_t, std::string_view>> code_;
    std::map<std::uint64_t, Imported> imports_;
};

// Whether a module name names Quorlinde.dll, as Windows compares it for an import or
// delay-load table, LoadLibrary or GetModuleHandle: without case, with or without ".dll",
// after any folder ('\\' or '/'), trailing dots and spaces dropped.
bool ModuleNameIsQuorlinde(std::string_view name);

// The name and the ordinal that Quorlinde.dll exports LoadStrings by.
inline constexpr std::string_view LoadStringsName = "LoadStrings";
inline constexpr std::uint32_t LoadStringsOrdinal = 1;
// How many arguments LoadStrings takes: module, set number, buffer and caller token.
inline constexpr int LoadStringsArguments = 4;
// Which of them (0-based) is the caller token.
inline constexpr int LoadStringsTokenArgument = 3;

// How `import` names Quorlinde.dll's LoadStrings: by name, as ordinal 1, or not at all (another
// module, or another function).
enum class LoadStringsImport { None, ByName, ByOrdinal };
LoadStringsImport HowImportNamesLoadStrings(const pe::Import& import);

}  // namespace quorlinde::analysis
