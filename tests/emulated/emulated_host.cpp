// Runs the 32-bit Quorlinde.dll in the emulator as a 32-bit host would: for every RCDATA
// resource of HOST (a PE file, read but not run), calls LoadStrings with the resource's set
// number and prints "<setNumber><TAB><text>". The emulated KERNEL32 answers from HOST's own
// resource directory.
//
// usage: quorlinde_emulated_host DLL HOST
#include "include/quorlinde_format.h"
#include "tests/emulated/emulated_library.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace quorlinde::emulated;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DLL HOST\n", argv[0]);
        return 2;
    }
    try {
        EmulatedLibrary library(argv[1]);
        const std::uint64_t loadStrings = library.Image().exportsByName.at("LoadStrings");
        for (const auto& [identifier, bytes] : ReadRawDataResources(ReadFileBytes(argv[2]))) {
            ResourceScript script;
            script.identifier = identifier;
            script.bytes = bytes;
            const std::size_t room = QUORLINDE_MAX_CHARACTERS_PER_BYTE * bytes.size() + 1;  // zero-filled: the text ends at the first zero
            const CallOutcome outcome = library.CallLoadStrings(loadStrings, script.module, identifier - QUORLINDE_STRING_SET_BASE,
                                                                QUORLINDE_CALLER_TOKEN, script,
                                                                std::vector<std::uint8_t>(room, 0),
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
