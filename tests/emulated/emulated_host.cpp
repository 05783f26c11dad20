// Runs Quorlinde.dll (32-bit or ARM64) in the emulator as HOST would: for every RCDATA
// resource of HOST (a PE file, read but not run), calls LoadStrings with the resource's set
// number and HOST's own caller token, and prints "<setNumber><TAB><text>". The emulated
// KERNEL32 answers from HOST's own resource directory. The token is the one HOST's code
// passes, read as `quorlinde host` reads it, or the one given with --token; never one this
// runner was built with, so that a host and a DLL that do not match show it: a call that the
// DLL refuses (it returns before looking up the text, and writes nothing) stops the run with
// status 1, naming the token passed and the one the DLL accepts, instead of an empty text.
//
// usage: quorlinde_emulated_host [--token TOKEN] DLL HOST
#include "include/quorlinde_format.h"
#include "pe/pe_file.h"
#include "tests/emulated/emulated_library.h"
#include "tools/program/host_report.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// What `quorlinde host` reads from the PE file `bytes` (named `name` in errors): for a
// program, the token its code passes to LoadStrings; for a build of Quorlinde.dll, the token
// it accepts. Throws when the file is no PE file; nullopt with `note` when no token is found.
std::optional<std::uint32_t> ReportedToken(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                           std::string& note) {
    const std::string_view file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    quorlinde::pe::PeFile image;
    std::string error;
    if (!quorlinde::pe::ReadPeFile(file, image, error)) throw std::runtime_error(name + ": " + error);
    const quorlinde::HostReport report = quorlinde::ReportHost(image, file);
    note = report.acceptedTokenNote;
    return report.acceptedToken;
}

std::string TokenText(std::uint32_t token) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(token));
    return text;
}

// Why a call of LoadStrings that looked up nothing returned: the set number is out of range,
// or else the DLL at `dllName` (whose file is `dllBytes`) refused `token`. Reads the token
// the DLL accepts from its file; never runs anything.
std::string WhyRefused(int setNumber, std::uint32_t token, const std::string& dllName,
                       const std::vector<std::uint8_t>& dllBytes) {
    const std::string call = "LoadStrings for set " + std::to_string(setNumber);
    if (setNumber < QUORLINDE_LOWEST_SET_NUMBER || setNumber > QUORLINDE_HIGHEST_SET_NUMBER) {
        return dllName + " refused the set number " + std::to_string(setNumber) + ", which is out of range";
    }
    std::string note;
    const std::optional<std::uint32_t> accepted = ReportedToken(dllBytes, dllName, note);
    const std::string accepts = accepted ? "it accepts " + TokenText(*accepted) + " and " + TokenText(*accepted + 1)
                                         : "the token it accepts is not known: " + note;
    return dllName + " refused the token " + TokenText(token) + " (" + accepts + "): " + call +
           " returned without looking up the text and wrote nothing";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorlinde::emulated;
    std::optional<std::uint32_t> givenToken;
    int first = 1;
    if (argc == 5 && std::string(argv[1]) == "--token") {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[2], &end, 0);
        if (end == argv[2] || *end != '\0' || value > 0xFFFFFFFFul) {
            std::fprintf(stderr, "quorlinde_emulated_host: --token takes a 32-bit number, not '%s'\n", argv[2]);
            return 2;
        }
        givenToken = static_cast<std::uint32_t>(value);
        first = 3;
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: %s [--token TOKEN] DLL HOST\n", argv[0]);
        return 2;
    }
    try {
        const std::string dllName = argv[first], hostName = argv[first + 1];
        EmulatedLibrary library(dllName);
        const std::vector<std::uint8_t> host = ReadFileBytes(hostName);
        std::string note;
        const std::optional<std::uint32_t> token = givenToken ? givenToken : ReportedToken(host, hostName, note);
        if (!token) throw std::runtime_error(hostName + ": no token to pass (" + note + "); give one with --token");
        const std::uint64_t loadStrings = library.Image().exportsByName.at("LoadStrings");
        for (const auto& [identifier, bytes] : ReadRawDataResources(host)) {
            ResourceScript script;
            script.identifier = identifier;
            script.bytes = bytes;
            const std::size_t room = QUORLINDE_MAX_CHARACTERS_PER_BYTE * bytes.size() + 1;  // zero-filled: the text ends at the first zero
            const int setNumber = identifier - QUORLINDE_STRING_SET_BASE;
            const CallOutcome outcome = library.CallLoadStrings(loadStrings, script.module, setNumber, *token, script,
                                                                std::vector<std::uint8_t>(room, 0),
                                                                static_cast<std::uint32_t>(room - 1));
            for (const std::string& problem : outcome.problems) std::fprintf(stderr, "problem: %s\n", problem.c_str());
            if (!outcome.problems.empty()) return 1;
            // The resource is there, so a call that asked KERNEL32 nothing was refused: an empty
            // line would pass for an empty text.
            if (outcome.calls.empty()) {
                throw std::runtime_error(WhyRefused(setNumber, *token, dllName, ReadFileBytes(dllName)));
            }
            std::printf("%d\t%s\n", setNumber, reinterpret_cast<const char*>(outcome.buffer.data()));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorlinde_emulated_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
