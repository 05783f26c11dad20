// Runs Quorlinde.dll (32-bit or ARM64) in the emulator as HOST would: for every RCDATA
// resource of HOST (a PE file, read but not run), calls LoadStrings with the resource's set
// number and HOST's own caller token, and prints "<setNumber><TAB><text>". The emulated
// KERNEL32 answers from HOST's own resource directory. The token is the one HOST's code
// passes, read as `quorlinde host` reads it, or the one given with --token; never one this
// runner was built with, so that a host and a DLL that do not match show it.
//
// usage: quorlinde_emulated_host [--token TOKEN] DLL HOST
#include "include/quorlinde_format.h"
#include "pe/pe_file.h"
#include "tests/emulated/emulated_library.h"
#include "tools/host_report.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// The token the program in `hostBytes` passes to LoadStrings, as `quorlinde host` finds it.
std::uint32_t HostToken(const std::vector<std::uint8_t>& hostBytes, const std::string& hostName) {
    const std::string_view file(reinterpret_cast<const char*>(hostBytes.data()), hostBytes.size());
    quorlinde::pe::PeFile image;
    std::string error;
    if (!quorlinde::pe::ReadPeFile(file, image, error)) throw std::runtime_error(hostName + ": " + error);
    const quorlinde::HostReport report = quorlinde::ReportHost(image, file);
    if (!report.acceptedToken) {
        throw std::runtime_error(hostName + ": no token to pass (" + report.acceptedTokenNote + "); give one with --token");
    }
    return *report.acceptedToken;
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
        EmulatedLibrary library(argv[first]);
        const std::vector<std::uint8_t> host = ReadFileBytes(argv[first + 1]);
        const std::uint32_t token = givenToken ? *givenToken : HostToken(host, argv[first + 1]);
        const std::uint64_t loadStrings = library.Image().exportsByName.at("LoadStrings");
        for (const auto& [identifier, bytes] : ReadRawDataResources(host)) {
            ResourceScript script;
            script.identifier = identifier;
            script.bytes = bytes;
            const std::size_t room = QUORLINDE_MAX_CHARACTERS_PER_BYTE * bytes.size() + 1;  // zero-filled: the text ends at the first zero
            const CallOutcome outcome = library.CallLoadStrings(loadStrings, script.module, identifier - QUORLINDE_STRING_SET_BASE,
                                                                token, script, std::vector<std::uint8_t>(room, 0),
                                                                static_cast<std::uint32_t>(room - 1));
            for (const std::string& problem : outcome.problems) std::fprintf(stderr, "problem: %s\n", problem.c_str());
            if (!outcome.problems.empty()) return 1;
            std::printf("%d\t%s\n", identifier - QUORLINDE_STRING_SET_BASE, reinterpret_cast<const char*>(outcome.buffer.data()));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorlinde_emulated_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
