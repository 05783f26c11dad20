/*
 * Finds the Quorlinde.dll builds that the tool carries beside itself and plans the files
 * `quorlinde dll` writes from them, and maps machines to their names and presets through the
 * ArchitectureRows table. PlanDllFiles and PlanObservingDllFiles both go through ReadCarriedDll,
 * which tries the folders CandidateFolders gives, reads the first hit, parses it as a PE file and
 * checks its machine. PlanDllFiles then sets the token in the DLL and adds the import libraries
 * unchanged; the observing plan keeps the DLL's bytes as they are. Nothing is written to disk:
 * results are only appended to `files`. ParseCallerToken separately turns the user's token text
 * into an even 32-bit value or a sentence saying why not.
 */
#include "tools/program/carried_dlls.h"

#include "quorlinde_architectures.h"
#include "tools/program/program_input.h"
#include "tools/program/report_text.h"
#include "tools/program/token_section.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace quorlinde {
namespace {

// What `quorlinde dll` writes, by name; the DLL first.
constexpr const char* DllName = "Quorlinde.dll";
// Each name is read from the same folder as the DLL and planned unchanged; if any one cannot be
// read, the whole plan fails.
constexpr const char* ImportLibraryNames[] = {"Quorlinde.lib", "libQuorlinde.dll.a"};
// The observing build's folder within a carried folder (library/CMakeLists.txt).
constexpr const char* ObservingFolder = "observing";

// The folders that may hold the carried files for `machine`, in the order they are tried.
std::vector<std::filesystem::path> CandidateFolders(pe::Machine machine) {
    // When the system cannot say where the program is, there are no candidates, and ReadCarriedDll
    // reports exactly that.
    const std::optional<std::string> program = platform::ProgramPath();
    if (!program) return {};
    // Two parent_path steps go from the program file to its folder, then one folder up: a program
    // at <prefix>/bin/quorlinde gives <prefix>.
    const std::filesystem::path above = std::filesystem::u8path(*program).parent_path().parent_path();
    // The machine-name folder (the package layout) is tried before the preset folder (the build
    // tree), and the first folder that holds the file wins.
    return {above / MachineName(machine), above / PresetOf(machine)};
}

// Every machine pe/ reads is an architecture of the table, which names it and builds its DLL.
constexpr bool HasArchitectureRow(pe::Machine machine) {
    // A plain linear scan that can run in a constant expression, so the static_assert below checks
    // the table when the tool is built.
    for (const ArchitectureRow& row : ArchitectureRows) {
        if (row.machine == machine) return true;
    }
    return false;
}
// The build fails if the table lacks any of the three machines, which keeps the fallback returns
// of MachineName and PresetOf out of reach for them.
static_assert(HasArchitectureRow(pe::Machine::X86) && HasArchitectureRow(pe::Machine::X64) &&
                  HasArchitectureRow(pe::Machine::Arm64),
              "a machine without a row in cmake/Architecture.cmake");

}  // namespace

// Returns the name of the first matching row, so if the table held a machine twice, its first row
// would win.
const char* MachineName(pe::Machine machine) {
    for (const ArchitectureRow& row : ArchitectureRows) {
        if (row.machine == machine) return row.name;
    }
    return "unknown";  // never: see HasArchitectureRow
}

const char* PresetOf(pe::Machine machine) {
    for (const ArchitectureRow& row : ArchitectureRows) {
        if (row.machine == machine) return row.preset;
    }
    return "";  // never: see HasArchitectureRow
}

// The comparison is exact and case-sensitive: "X64" gives nullopt.
std::optional<pe::Machine> MachineNamed(std::string_view name) {
    for (const ArchitectureRow& row : ArchitectureRows) {
        if (name == row.name) return row.machine;
    }
    return std::nullopt;
}

std::string MachineNames(std::string_view conjunction) {
    std::string names;
    const std::size_t count = std::size(ArchitectureRows);
    for (std::size_t i = 0; i < count; ++i) {
        // The conjunction goes only before the last name, and ", " before every other. With three
        // rows and "or", i=1 adds ", " and i=2 adds " or ". Two rows give "x86 or x64", one row
        // gives no separator, and an empty table gives "".
        if (i != 0) names += i + 1 == count ? " " + std::string(conjunction) + " " : std::string(", ");
        names += ArchitectureRows[i].name;
    }
    return names;
}

std::string PresetChoices() {
    std::string choices;
    // A "|" goes only between presets, never before the first.
    for (const ArchitectureRow& row : ArchitectureRows) choices += (choices.empty() ? "" : "|") + std::string(row.preset);
    return choices;
}

std::optional<std::uint32_t> ParseCallerToken(std::string_view text, std::string& why) {
    // The check needs more than two characters, so "0x" alone is not hexadecimal: it takes the
    // decimal path, where 'x' makes it "not a number".
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // C reads "010" as octal 8, this tool and CMake as decimal 10: a token that a host's
    // source and its DLL would read differently is refused.
    if (!hexadecimal && text.size() > 1 && text[0] == '0' &&
        text.find_first_not_of("0123456789") == std::string_view::npos) {
        const bool octal = text.find_first_of("89") == std::string_view::npos;
        std::uint64_t asOctal = 0;
        // The octal value is computed even when an 8 or 9 is present, but it is shown only when
        // every digit is octal and the value fits in 32 bits.
        for (const char digit : text) asOctal = asOctal * 8 + static_cast<unsigned>(digit - '0');
        // An all-zero text such as "00" finds no non-zero digit; min clamps npos to the size, so
        // the view is empty and the message says decimal 0.
        const std::string_view decimal = text.substr(std::min(text.find_first_not_of('0'), text.size()));
        why = "the token '" + std::string(text) + "' starts with 0: this tool and CMake read it as decimal " +
              (decimal.empty() ? std::string("0") : std::string(decimal)) + ", C as " +
              (octal && asOctal <= 0xFFFFFFFFu ? "octal " + std::to_string(asOctal) : std::string("an invalid octal number")) +
              "; write it without the leading 0, or as 0x followed by hexadecimal digits";
        return std::nullopt;
    }
    const std::string_view digits = hexadecimal ? text.substr(2) : text;
    const int base = hexadecimal ? 16 : 10;
    std::uint64_t value = 0;
    bool valid = !digits.empty();
    for (const char digit : digits) {
        // Any character that is not a digit of either kind maps to `base`, so it is always
        // rejected. Hex letters in a decimal text map to 10 or more and are rejected the same way.
        const int number = digit >= '0' && digit <= '9'   ? digit - '0'
                           : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                           : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                          : base;
        if (number >= base) valid = false;
        if (!valid) break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(number);
        // Checking after each digit keeps `value` at most 0xFFFFFFFF before it is multiplied by 16
        // at most, so the 64-bit sum cannot wrap. Example: "4294967296" fails at its last digit.
        if (value > 0xFFFFFFFFu) {
            why = "the token '" + std::string(text) + "' does not fit in 32 bits";
            return std::nullopt;
        }
    }
    if (!valid) {
        why = "the token '" + std::string(text) +
              "' is not a number: give an even 32-bit value, in decimal or as 0x followed by hexadecimal digits";
        return std::nullopt;
    }
    const auto token = static_cast<std::uint32_t>(value);
    // An odd token is refused with the value one below it as the suggestion: 7 suggests 6.
    if (token & 1u) {
        why = "the token " + Hex(token, 8) + " is odd: a DLL accepts an even token and the odd value one above it, "
              "so give " + Hex(token - 1, 8) + ", whose DLL accepts both";
        return std::nullopt;
    }
    return token;
}

namespace {

// Reads the carried DLL at `name` (within a carried folder) for `machine` into `dll` and
// `image`, and the folder it was found in into `carried`; false with `error` otherwise.
bool ReadCarriedDll(pe::Machine machine, const std::filesystem::path& name, std::filesystem::path& carried,
                    std::string& dll, pe::PeFile& image, std::string& error) {
    // Collects each folder tried, joined by " and ", for the error message. For
    // "observing/Quorlinde.dll", the folder listed is the candidate's observing folder.
    std::string looked;
    for (const std::filesystem::path& candidate : CandidateFolders(machine)) {
        std::error_code ignored;
        // The error_code overload makes a filesystem error count as "not here" instead of
        // throwing, and the search moves on to the next candidate.
        if (std::filesystem::is_regular_file(candidate / name, ignored)) {
            carried = candidate;
            break;
        }
        const std::filesystem::path folder = name.has_parent_path() ? candidate / name.parent_path() : candidate;
        looked += (looked.empty() ? "" : " and ") + folder.lexically_normal().u8string();
    }
    // This relies on `carried` being empty on entry; both callers pass a fresh path.
    if (carried.empty()) {
        error = "this tool carries no " + name.generic_u8string() + " for " + MachineName(machine) +
                (looked.empty() ? ": the system does not say where the tool is"
                                : ": it looked in " + looked + " (the package's and the build tree's layouts)");
        return false;
    }
    FileError readError;
    const std::string dllPath = (carried / name).u8string();
    std::optional<std::string> bytes = ReadProgram(dllPath, dllPath, readError, ProgramReach::End);
    if (!bytes) {
        error = readError.message;
        return false;
    }
    dll = std::move(*bytes);
    std::string reason;
    if (!pe::ReadPeFile(dll, image, reason)) {
        error = dllPath + ": " + reason;
        return false;
    }
    // Refuses a DLL parsed correctly but built for another machine, for example one placed in the
    // wrong folder.
    if (image.machine != machine) {
        error = dllPath + ": a DLL for " + MachineName(image.machine) + ", not for " + MachineName(machine);
        return false;
    }
    return true;
}

}  // namespace

// The plan holds the DLL first, then the libraries in ImportLibraryNames order. If a library read
// fails, `files` already holds the DLL's entry when false is returned.
bool PlanDllFiles(pe::Machine machine, std::uint32_t token, const std::string& folder, std::vector<PlannedFile>& files,
                  std::string& error) {
    std::filesystem::path carried;
    std::string dll;
    pe::PeFile image;
    if (!ReadCarriedDll(machine, DllName, carried, dll, image, error)) return false;
    const std::string dllPath = (carried / DllName).u8string();
    std::string reason;
    FileError readError;
    // The token is set in a returned string; `dll` itself stays as it was read.
    std::optional<std::string> copy = WithAcceptedToken(image, dll, token, reason);
    if (!copy) {
        error = dllPath + ": cannot set a token in it: " + reason;
        return false;
    }
    const std::filesystem::path destination = std::filesystem::u8path(folder);
    files.push_back({(destination / DllName).u8string(), std::move(*copy)});
    for (const char* name : ImportLibraryNames) {
        // An import library is no larger than the DLL it is for may be.
        const std::string libraryPath = (carried / name).u8string();
        std::optional<std::string> library = ReadWholeInput(libraryPath, libraryPath, ProgramLimit, readError);
        if (!library) {
            error = readError.message;
            return false;
        }
        files.push_back({(destination / name).u8string(), std::move(*library)});
    }
    return true;
}

// The file is looked up as observing/Quorlinde.dll under each candidate folder but planned as
// plain Quorlinde.dll in `folder`, with its bytes as read.
bool PlanObservingDllFiles(pe::Machine machine, const std::string& folder, std::vector<PlannedFile>& files,
                           std::string& error) {
    const std::filesystem::path name = std::filesystem::path(ObservingFolder) / DllName;
    std::filesystem::path carried;
    std::string dll;
    pe::PeFile image;
    if (!ReadCarriedDll(machine, name, carried, dll, image, error)) return false;
    // Refuses a DLL that passed the machine check but is a token build placed in the observing
    // folder.
    if (!IsObservingDll(image)) {
        error = (carried / name).u8string() + ": not an observing build of Quorlinde.dll";
        return false;
    }
    files.push_back({(std::filesystem::u8path(folder) / DllName).u8string(), std::move(dll)});
    return true;
}

}  // namespace quorlinde
