// A real 64-bit Windows host for Quorlinde.dll, run under Wine. It loads the DLL by name,
// resolves LoadStrings by name and by ordinal, and expands texts from its own RCDATA
// resources (compiled in from fixtures.rc): known texts, every refusal, a resource present
// only in a non-neutral language, and many texts on eight threads at once.
//
// Prints one line per check and ends with "N passed, N failed"; exits 1 on any failure.
#include <windows.h>

#include "include/quorlinde.h"
#include "tests/support/reference_expansion.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using LoadStringsFunction = decltype(&LoadStrings);

constexpr DWORD Token = QUORLINDE_CALLER_TOKEN;
constexpr char Marker = '\x2A';
constexpr int ThreadCount = 8;
constexpr int RandomFirst = 1000;  // set numbers 1000-1063: resources 3000-3063
constexpr int RandomCount = 64;
constexpr int Rounds = 50;

// GetProcAddress returns a generic function pointer; going through void(*)() is the
// sanctioned way to give it its real type.
LoadStringsFunction AsLoadStrings(FARPROC procedure) {
    return reinterpret_cast<LoadStringsFunction>(reinterpret_cast<void (*)()>(procedure));
}

int passed = 0;
int failed = 0;

void Expect(bool condition, const std::string& what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAIL", what.c_str());
    (condition ? passed : failed)++;
}

// The host's own copy of a resource's bytes, read with the platform's resource functions.
std::vector<unsigned char> OwnResource(int setNumber) {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(setNumber + QUORLINDE_STRING_SET_BASE), RT_RCDATA);
    if (found == nullptr) return {};
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(self, found)));
    return std::vector<unsigned char>(bytes, bytes + SizeofResource(self, found));
}

// Calls LoadStrings into a buffer of markers and returns the whole buffer.
std::string Expand(LoadStringsFunction loadStrings, HMODULE module, int setNumber, DWORD token,
                   std::size_t size = 64) {
    std::string buffer(size, Marker);
    loadStrings(module, setNumber, buffer.data(), token);
    return buffer;
}

// The expected buffer: the text, then markers up to `size`.
std::string TextThenMarkers(const std::string& text, std::size_t size = 64) {
    return text + std::string(size - text.size(), Marker);
}

}  // namespace

int main() {
    HMODULE library = LoadLibraryA("Quorlinde.dll");
    Expect(library != nullptr, "LoadLibraryA(\"Quorlinde.dll\")");
    if (library == nullptr) return 1;

    const auto byName = AsLoadStrings(GetProcAddress(library, "LoadStrings"));
    const auto byOrdinal = AsLoadStrings(GetProcAddress(library, MAKEINTRESOURCEA(1)));
    Expect(byName != nullptr, "LoadStrings resolves by name");
    Expect(byOrdinal == byName, "ordinal 1 is LoadStrings");
    Expect(GetProcAddress(library, MAKEINTRESOURCEA(2)) == nullptr, "ordinal 2 is absent");
    if (byName == nullptr) return 1;
    const LoadStringsFunction loadStrings = byName;
    HMODULE self = GetModuleHandleA(nullptr);

    Expect(Expand(loadStrings, self, 1, Token) == TextThenMarkers("Testing"), "set 1 expands to Testing");
    Expect(Expand(loadStrings, self, 2, Token + 1) == TextThenMarkers("Don't."), "set 2, odd token: Don't.");
    Expect(Expand(loadStrings, self, 3, Token, 12) == "tiontiontion", "set 3 fills a buffer of exactly 12 bytes");
    const std::vector<unsigned char> everyByte = OwnResource(6);
    const std::string everyText = quorlinde::testing::ReferenceExpansion(everyByte);
    Expect(everyByte.size() == 256 && everyText.size() == 550 &&
               Expand(loadStrings, self, 6, Token, 600) == TextThenMarkers(everyText, 600),
           "every byte value expands to its 550 characters");

    // The fixtures the refusals rely on are really there, as described.
    const auto identifierOf = [](int setNumber) { return MAKEINTRESOURCEA(setNumber + QUORLINDE_STRING_SET_BASE); };
    HRSRC empty = FindResourceA(self, identifierOf(5), RT_RCDATA);
    Expect(empty != nullptr && SizeofResource(self, empty) == 0, "fixture: resource 2005 exists and is empty");
    Expect(FindResourceA(self, identifierOf(7), MAKEINTRESOURCEA(23)) != nullptr,
           "fixture: resource 2007 exists as RT_HTML");
    std::vector<WORD> languages;
    EnumResourceLanguagesA(
        self, RT_RCDATA, identifierOf(8),
        [](HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) -> BOOL {
            reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    Expect(languages == std::vector<WORD>{MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)},
           "fixture: resource 2008 exists in German only");

    const std::string untouched(64, Marker);
    Expect(Expand(loadStrings, self, 1, Token + 2) == untouched, "a wrong token is refused");
    Expect(Expand(loadStrings, self, 4, Token) == untouched, "empty fragments write nothing");
    Expect(Expand(loadStrings, self, 5, Token) == untouched, "an empty resource writes nothing");
    Expect(Expand(loadStrings, self, 7, Token) == untouched, "a resource of another type is not found");
    Expect(Expand(loadStrings, self, 9, Token) == untouched, "a missing identifier writes nothing");
    Expect(Expand(loadStrings, self, 63536, Token) == untouched, "an identifier above 65535 is refused");
    Expect(Expand(loadStrings, library, 1, Token) == untouched, "the DLL's own module holds no texts");

    // The lookup names no language; which variant the platform picks is its own choice.
    // Wine (like Windows) falls back to the only variant there is, so the German text appears.
    Expect(Expand(loadStrings, self, 8, Token) == TextThenMarkers("Aa"),
           "a text present only in German is found by the platform's fallback");

    std::vector<std::string> expected;
    for (int i = 0; i < RandomCount; ++i) {
        expected.push_back(quorlinde::testing::ReferenceExpansion(OwnResource(RandomFirst + i)));
    }
    Expect(!expected.front().empty() && !expected.back().empty(), "the random texts are present");
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                for (int i = 0; i < RandomCount; ++i) {
                    const int text = (i + t * 7) % RandomCount;
                    const std::size_t size = expected[text].size() + 16;
                    if (Expand(loadStrings, self, RandomFirst + text, Token, size) !=
                        TextThenMarkers(expected[text], size)) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    Expect(mismatches == 0, std::to_string(ThreadCount) + " threads x " + std::to_string(Rounds * RandomCount) +
                                " texts, each matching (" + std::to_string(mismatches.load()) + " mismatches)");

    Expect(FreeLibrary(library) != 0, "FreeLibrary");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
