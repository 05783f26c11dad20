/*
 * Builds, once from the PE image and its file bytes, the analysis's view of the program: the
 * executable sections' bytes by virtual address, and a map from each import or delay-load slot
 * address to the followed function it names. Later queries read only these tables, or read the
 * file bytes through the image's sections, so nothing is mapped or relocated. Texts, words and
 * pointers are read as the file holds them before the loader runs, little-endian.
 */
#include "tools/analysis/program.h"

#include "pe/bytes.h"
#include "pe/format.h"
#include "tools/analysis/instruction_sets.h"

#include <algorithm>
#include <cctype>

namespace quorlinde::analysis {
namespace {

// The followed imports of other modules, by name.
struct NamedImport {
    const char* name;
    Imported function;
};
// Matched by function name alone, whatever module the import comes from; several setjmp spellings
// share ReturnsTwice, and the exit and throw routines share NeverReturns.
constexpr NamedImport SystemImports[] = {
    {"GetProcAddress", Imported::GetProcAddress},     {"LoadLibraryA", Imported::LoadLibraryA},
    {"LoadLibraryW", Imported::LoadLibraryW},         {"LoadLibraryExA", Imported::LoadLibraryExA},
    {"LoadLibraryExW", Imported::LoadLibraryExW},     {"GetModuleHandleA", Imported::GetModuleHandleA},
    {"GetModuleHandleW", Imported::GetModuleHandleW},
    {"_setjmp", Imported::ReturnsTwice},              {"_setjmp3", Imported::ReturnsTwice},
    {"setjmp", Imported::ReturnsTwice},               {"_setjmpex", Imported::ReturnsTwice},
    {"__intrinsic_setjmp", Imported::ReturnsTwice},   {"__intrinsic_setjmpex", Imported::ReturnsTwice},
    {"__mingw_setjmp", Imported::ReturnsTwice},       {"sigsetjmp", Imported::ReturnsTwice},
    {"__sigsetjmp", Imported::ReturnsTwice},
    {"ExitProcess", Imported::NeverReturns},          {"ExitThread", Imported::NeverReturns},
    {"FreeLibraryAndExitThread", Imported::NeverReturns}, {"RaiseFailFastException", Imported::NeverReturns},
    {"RpcRaiseException", Imported::NeverReturns},    {"_CxxThrowException", Imported::NeverReturns},
    {"longjmp", Imported::NeverReturns},              {"_longjmp", Imported::NeverReturns},
    {"abort", Imported::NeverReturns},                {"exit", Imported::NeverReturns},
    {"_exit", Imported::NeverReturns},                {"_Exit", Imported::NeverReturns},
    {"quick_exit", Imported::NeverReturns},           {"_invalid_parameter_noinfo_noreturn", Imported::NeverReturns},
    {"__std_terminate", Imported::NeverReturns},
};

// Whether `import` is Quorlinde.dll's LoadStrings, by name or as ordinal 1.
bool IsLoadStringsImport(const pe::Import& import) { return HowImportNamesLoadStrings(import) != LoadStringsImport::None; }

}  // namespace

LoadStringsImport HowImportNamesLoadStrings(const pe::Import& import) {
    // The module is checked first, so a LoadStrings from any other module gives None; ordinal 1
    // counts only when the import has no name.
    if (!ModuleNameIsQuorlinde(import.library)) return LoadStringsImport::None;
    if (import.name == LoadStringsName) return LoadStringsImport::ByName;
    if (import.name.empty() && import.ordinal == LoadStringsOrdinal) return LoadStringsImport::ByOrdinal;
    return LoadStringsImport::None;
}

Program::Program(const pe::PeFile& image, std::string_view file) : image_(image), file_(file) {
    for (const pe::Section& section : image.sections) {
        // Only executable sections count as code, and one with no file bytes is left out, so
        // CodeAt never returns bytes from it.
        if (!(section.characteristics & pe::ImageScnMemExecute)) continue;
        const std::string_view bytes = pe::SectionFileBytes(file, section);
        if (!bytes.empty()) code_.emplace_back(image.imageBase + section.virtualAddress, bytes);
    }
    for (const std::vector<pe::Import>* list : {&image.imports, &image.delayImports}) {
        for (const pe::Import& import : *list) {
            // Slots are keyed by virtual address (image base plus RVA), the address that code
            // reads them from.
            const std::uint64_t slot = image.imageBase + import.slotRva;
            // Every import gets an entry, Other by default, so ImportAt can tell a slot from plain
            // data; a name found in SystemImports then overrides that, and a slot listed twice
            // keeps what its last import set.
            imports_[slot] = IsLoadStringsImport(import) ? Imported::LoadStrings : Imported::Other;
            for (const NamedImport& named : SystemImports) {
                if (import.name == named.name) imports_[slot] = named.function;
            }
        }
    }
}

int Program::PointerBits() const { return analysis::PointerBits(image_.machine); }

std::string_view Program::CodeAt(std::uint64_t address) const {
    for (const auto& [start, bytes] : code_) {
        // Written as a difference so that start plus size cannot overflow; the first section
        // holding the address wins.
        if (address >= start && address - start < bytes.size()) {
            return bytes.substr(static_cast<std::size_t>(address - start));
        }
    }
    return {};
}

std::optional<Imported> Program::ImportAt(std::uint64_t address) const {
    const auto found = imports_.find(address);
    return found == imports_.end() ? std::nullopt : std::optional<Imported>(found->second);
}

std::vector<std::uint64_t> Program::LoadStringsSlots() const {
    std::vector<std::uint64_t> slots;
    // The map is ordered, so slots come out in ascending address order.
    for (const auto& [slot, function] : imports_) {
        if (function == Imported::LoadStrings) slots.push_back(slot);
    }
    return slots;
}

bool Program::MayReachLoadStrings() const {
    return std::any_of(imports_.begin(), imports_.end(), [](const auto& slot) {
        // GetProcAddress counts because it may return LoadStrings' address for a module handle the
        // analysis cannot name.
        return slot.second == Imported::LoadStrings || slot.second == Imported::GetProcAddress;
    });
}

std::vector<std::uint64_t> Program::DelayLoadThunks() const {
    std::vector<std::uint64_t> thunks;
    for (const pe::Import& import : image_.delayImports) {
        const std::uint64_t slot = image_.imageBase + import.slotRva;
        // A delay-load slot's file value is its thunk's address; for 32-bit code the high word is
        // taken as 0, and a slot the file does not hold is skipped.
        const std::optional<std::uint32_t> low = InitialWord(slot);
        const std::optional<std::uint32_t> high = PointerBits() == 64 ? InitialWord(slot + 4) : std::optional<std::uint32_t>(0);
        if (low && high) thunks.push_back((std::uint64_t{*high} << 32) | *low);
    }
    return thunks;
}

std::vector<std::uint64_t> Program::EntryPoints() const {
    std::vector<std::uint64_t> starts;
    // An entry RVA of 0 means there is no entry point; the entry point and the exports are kept
    // only where they land in executable bytes, so data exports drop out.
    if (image_.entryRva != 0) starts.push_back(image_.imageBase + image_.entryRva);
    for (const pe::Export& exported : image_.exports) starts.push_back(image_.imageBase + exported.rva);
    starts.erase(std::remove_if(starts.begin(), starts.end(), [&](std::uint64_t start) { return !IsCode(start); }),
                 starts.end());
    return starts;
}

std::vector<std::uint64_t> Program::FunctionTable() const {
    std::vector<std::uint64_t> starts;
    // x64 entries are (begin, end, unwind) triples; ARM64 ones (begin, unwind) pairs.
    const std::uint32_t entrySize = image_.machine == pe::Machine::Arm64 ? 8 : 12;
    if (image_.machine != pe::Machine::X86 && image_.exceptionRva != 0) {
        if (const std::optional<std::string_view> table =
                pe::BytesAtRva(file_, image_, image_.exceptionRva, image_.exceptionSize / entrySize * entrySize)) {
            for (std::size_t at = 0; at + entrySize <= table->size(); at += entrySize) {
                // Each entry begins with its function's start RVA, which is the only field read.
                starts.push_back(image_.imageBase + pe::U32(*table, at));
            }
        }
    }
    starts.erase(std::remove_if(starts.begin(), starts.end(), [&](std::uint64_t start) { return !IsCode(start); }),
                 starts.end());
    return starts;
}

std::optional<std::uint32_t> Program::RelativeAddress(std::uint64_t address) const {
    // The subtraction wraps for an address below the base, so that case is checked separately; an
    // offset wider than 32 bits is no RVA.
    const std::uint64_t rva = address - image_.imageBase;
    if (address < image_.imageBase || rva > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(rva);
}

std::optional<std::string> Program::TextAt(std::uint64_t address, bool wide) const {
    const std::optional<std::uint32_t> rva = RelativeAddress(address);
    if (!rva) return std::nullopt;
    std::string text;
    const std::uint32_t unit = wide ? 2 : 1;
    // Reads up to 257 units, so a 256-character text still finds its terminator at unit 256; a
    // longer one, or one that runs past the file, gives nullopt.
    for (std::uint32_t i = 0; i <= 256; ++i) {
        const std::optional<std::string_view> bytes = pe::BytesAtRva(file_, image_, *rva + i * unit, unit);
        if (!bytes) return std::nullopt;
        const auto low = static_cast<unsigned char>((*bytes)[0]);
        const unsigned high = wide ? static_cast<unsigned char>((*bytes)[1]) : 0;
        if (low == 0 && high == 0) return text;
        if (high != 0) return std::nullopt;  // beyond ASCII: no module name we compare with
        text += static_cast<char>(low);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Program::InitialWord(std::uint64_t address) const {
    const std::optional<std::uint32_t> rva = RelativeAddress(address);
    const std::optional<std::string_view> bytes = rva ? pe::BytesAtRva(file_, image_, *rva, 4) : std::nullopt;
    if (!bytes) return std::nullopt;
    return pe::U32(*bytes, 0);
}

std::optional<std::uint64_t> Program::InitialPointer(std::uint64_t address) const {
    const std::optional<std::uint32_t> low = InitialWord(address);
    // For 32-bit code the pointer is the single word, with a high half of 0.
    const std::optional<std::uint32_t> high = PointerBits() == 64 ? InitialWord(address + 4) : std::optional<std::uint32_t>(0);
    if (!low || !high) return std::nullopt;
    return (std::uint64_t{*high} << 32) | *low;
}

bool ModuleNameIsQuorlinde(std::string_view name) {
    // For example, "C:\Windows\QUORLINDE.DLL. " loses its folder, then its trailing space and dot,
    // and lowers to "quorlinde.dll", which matches.
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    std::string lower;
    for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "quorlinde" || lower == "quorlinde.dll";
}

}  // namespace quorlinde::analysis
