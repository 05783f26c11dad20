// A real 64-bit Windows host for Quorlinde.dll, run under Wine. It loads the DLL by name,
// resolves LoadStrings by name and by ordinal, and expands texts from its own RCDATA
// resources (compiled in from fixtures.rc): known texts, every refusal, a resource present
// only in a non-neutral language, many texts on eight threads at once, and a fault inside the
// DLL that unwinds through the DLL's frames back to the host; and short tails and empty runs at
// every block edge, from a module made in memory, against guard pages.
//
// Prints one line per check and ends with "N passed, N failed"; exits 1 on any failure.
#include <windows.h>

#include "include/quorlinde.h"
#include "tests/support/block_edge_texts.h"
#include "tests/support/reference_expansion.h"
#include "tests/wine/one_resource_module.h"

#include <atomic>
#include <cstdio>
#include <cstring>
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

// A fault inside LoadStrings, walked back the way the system's own exception dispatch walks it:
// from the faulting context, RtlLookupFunctionEntry and RtlVirtualUnwind frame by frame (a
// function without an entry is a leaf whose return address sits at RSP) until the walk is back
// in the host's own code. There the handler resumes the host, as an __except block would.
struct FaultWalk {
    bool armed = false;
    DWORD64 faultAddress = 0;
    int framesInLibrary = 0;
    bool reachedHost = false;
} faultWalk;

bool FaultUnwindsToHost(LoadStringsFunction loadStrings, HMODULE self, HMODULE library);
constexpr DWORD64 CallerCodeWindow = 0x400;  // FaultUnwindsToHost is much shorter than this

// Whether `address` lies inside the loaded image of `module`.
bool InImage(HMODULE module, DWORD64 address) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto start = reinterpret_cast<DWORD64>(base);
    return address >= start && address < start + nt->OptionalHeader.SizeOfImage;
}

bool InHostImage(DWORD64 address) { return InImage(GetModuleHandleA(nullptr), address); }

LONG CALLBACK UnwindToHost(EXCEPTION_POINTERS* exception) {
    if (!faultWalk.armed || exception->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    faultWalk.armed = false;
    CONTEXT context = *exception->ContextRecord;
    faultWalk.faultAddress = context.Rip;
    for (int frame = 0; frame < 16 && !InHostImage(context.Rip); ++frame) {
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
        if (function == nullptr) {
            context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            void* handlerData = nullptr;
            DWORD64 establisherFrame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                             &establisherFrame, nullptr);
        }
        ++faultWalk.framesInLibrary;
    }
    // The walk must end at the return address of the call, inside the calling function.
    const auto caller = reinterpret_cast<DWORD64>(&FaultUnwindsToHost);
    if (context.Rip <= caller || context.Rip >= caller + CallerCodeWindow) {
        std::printf("FAIL: the fault at %#llx does not unwind back to the host's call (stopped at %#llx)\n",
                    static_cast<unsigned long long>(faultWalk.faultAddress),
                    static_cast<unsigned long long>(context.Rip));
        std::fflush(stdout);
        ExitProcess(1);
    }
    faultWalk.reachedHost = true;
    *exception->ContextRecord = context;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Calls LoadStrings with a buffer in a page that may not be touched. Values the host keeps
// across the call must be intact when the handler resumes it after the call.
__attribute__((noinline)) bool FaultUnwindsToHost(LoadStringsFunction loadStrings, HMODULE self,
                                                  HMODULE library) {
    void* noAccess = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    PVOID handler = AddVectoredExceptionHandler(1, UnwindToHost);
    volatile int keptAcrossTheCall = 0x5EED;
    int kept = keptAcrossTheCall;
    faultWalk.armed = true;
    loadStrings(self, 6, static_cast<char*>(noAccess), Token);
    const bool resumed = faultWalk.reachedHost && kept == 0x5EED && keptAcrossTheCall == 0x5EED;
    RemoveVectoredExceptionHandler(handler);
    VirtualFree(noAccess, 0, MEM_RELEASE);

    return resumed && InImage(library, faultWalk.faultAddress) && faultWalk.framesInLibrary >= 1;
}

// The expected buffer: the text, then markers up to `size`.
std::string TextThenMarkers(const std::string& text, std::size_t size = 64) {
    return text + std::string(size - text.size(), Marker);
}

// The text being expanded by CheckBlockEdgeTexts, for the fault handler's message.
const std::string* currentEdgeText = nullptr;

// A fault while an edge text is expanded is a read past the resource or a write past the
// output area: it ends the run with the text's name.
LONG CALLBACK ReportFaultInEdgeText(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (currentEdgeText == nullptr || record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    std::printf("FAIL: %s: the DLL %s %#llx, past the end of the %s\n", currentEdgeText->c_str(),
                record.ExceptionInformation[0] == 1 ? "wrote" : "read",
                static_cast<unsigned long long>(record.ExceptionInformation[1]),
                record.ExceptionInformation[0] == 1 ? "text" : "resource");
    std::fflush(stdout);
    ExitProcess(1);
}

// Every block-edge text, each from a module made in memory whose resource ends at a guard
// page, into an output area of exactly its text that ends at another, after markers: the
// text must match the plain rule, the markers stay, and a read or write past either end faults.
void CheckBlockEdgeTexts(LoadStringsFunction loadStrings) {
    quorlinde::testing::OneResourceModule module;
    const SIZE_T pageSize = 4096;
    auto* region = static_cast<char*>(VirtualAlloc(nullptr, 2 * pageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD previous = 0;
    const bool guarded = region != nullptr && VirtualProtect(region + pageSize, pageSize, PAGE_NOACCESS, &previous);
    Expect(module.Ready() && guarded && module.SetBytes({0xF5, 0x5A, 0x05}) &&
               Expand(loadStrings, module.Handle(), 0, Token) == TextThenMarkers("Testing"),
           "a module made in memory holds a text LoadStrings finds");
    if (!module.Ready() || !guarded) return;

    PVOID handler = AddVectoredExceptionHandler(1, ReportFaultInEdgeText);
    std::size_t checked = 0;
    std::string firstMismatch;
    for (const quorlinde::testing::BlockEdgeText& text : quorlinde::testing::BlockEdgeTexts()) {
        const std::string expected = quorlinde::testing::ReferenceExpansion(text.encoded);
        if (!module.SetBytes(text.encoded) || expected.size() > pageSize) {
            firstMismatch = text.name + " (does not fit)";
            break;
        }
        std::memset(region, Marker, pageSize);
        char* area = region + pageSize - expected.size();
        currentEdgeText = &text.name;
        loadStrings(module.Handle(), 0, area, Token);
        currentEdgeText = nullptr;
        const bool markersKept = std::string(region, area) == std::string(static_cast<std::size_t>(area - region), Marker);
        if (std::string(area, expected.size()) != expected || !markersKept) {
            firstMismatch = text.name;
            break;
        }
        ++checked;
    }
    RemoveVectoredExceptionHandler(handler);
    VirtualFree(region, 0, MEM_RELEASE);
    Expect(firstMismatch.empty(), std::to_string(checked) + " block-edge texts expand exactly, nothing past them read or " +
                                      "written" + (firstMismatch.empty() ? "" : "; first wrong: " + firstMismatch));
}

// The fixed texts expand as written, into buffers of several sizes.
void CheckTexts(LoadStringsFunction loadStrings, HMODULE self) {
    Expect(Expand(loadStrings, self, 1, Token) == TextThenMarkers("Testing"), "set 1 expands to Testing");
    Expect(Expand(loadStrings, self, 2, Token + 1) == TextThenMarkers("Don't."), "set 2, odd token: Don't.");
    Expect(Expand(loadStrings, self, 3, Token, 12) == "tiontiontion", "set 3 fills a buffer of exactly 12 bytes");
    const std::vector<unsigned char> everyByte = OwnResource(6);
    const std::string everyText = quorlinde::testing::ReferenceExpansion(everyByte);
    Expect(everyByte.size() == 256 && everyText.size() == 550 &&
               Expand(loadStrings, self, 6, Token, 600) == TextThenMarkers(everyText, 600),
           "every byte value expands to its 550 characters");

}

// The fixtures the refusals rely on are really there, as described.
void CheckFixtures(HMODULE self) {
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

}

// Everything LoadStrings refuses writes nothing; what the platform's lookup picks is found.
void CheckRefusals(LoadStringsFunction loadStrings, HMODULE self, HMODULE library) {
    const std::string untouched(64, Marker);
    Expect(Expand(loadStrings, self, 1, Token + 2) == untouched, "a wrong token is refused");
    Expect(Expand(loadStrings, self, 4, Token) == untouched, "empty fragments write nothing");
    Expect(Expand(loadStrings, self, 5, Token) == untouched, "an empty resource writes nothing");
    Expect(Expand(loadStrings, self, 7, Token) == untouched, "a resource of another type is not found");
    Expect(Expand(loadStrings, self, 9, Token) == untouched, "a missing identifier writes nothing");
    Expect(Expand(loadStrings, self, 63536, Token) == untouched, "an identifier above 65535 is refused");
    // Resource 65535 holds a text: set numbers that wrap to it through a 16-bit identifier.
    Expect(Expand(loadStrings, self, 63535, Token) == TextThenMarkers("Testing"), "the highest set number is found");
    Expect(Expand(loadStrings, self, -2001, Token) == untouched, "set number -2001 (identifier 65535, wrapped) is refused");
    Expect(Expand(loadStrings, self, 63535 + 65536, Token) == untouched,
           "set number 129071 (identifier 65535, wrapped) is refused");
    Expect(Expand(loadStrings, library, 1, Token) == untouched, "the DLL's own module holds no texts");
    Expect(Expand(loadStrings, library, 1 - QUORLINDE_STRING_SET_BASE, Token) == untouched,
           "the DLL's version resource (identifier 1) is no text");

    // The lookup names no language; which variant the platform picks is its own choice.
    // Wine (like Windows) falls back to the only variant there is, so the German text appears.
    Expect(Expand(loadStrings, self, 8, Token) == TextThenMarkers("Aa"),
           "a text present only in German is found by the platform's fallback");

}

void CheckLongText(LoadStringsFunction loadStrings, HMODULE self) {
    // 64 KiB, expanded into an area of exactly its length that ends at a page nothing may touch.
    {
        const std::string text = quorlinde::testing::ReferenceExpansion(OwnResource(10));
        const SIZE_T pageSize = 4096;
        const SIZE_T usable = (text.size() + pageSize - 1) / pageSize * pageSize;
        auto* region = static_cast<char*>(VirtualAlloc(nullptr, usable + pageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD previous = 0;
        const bool guarded = region != nullptr && VirtualProtect(region + usable, pageSize, PAGE_NOACCESS, &previous);
        char* area = region + usable - text.size();
        if (guarded) loadStrings(self, 10, area, Token);
        Expect(guarded && text.size() > 65536 && std::string(area, text.size()) == text,
               "a 64 KiB resource expands byte for byte into exactly its length (" + std::to_string(text.size()) +
                   " bytes)");
        VirtualFree(region, 0, MEM_RELEASE);
    }

}

// Many threads expanding the random texts at once each get their own text.
void CheckThreads(LoadStringsFunction loadStrings, HMODULE self) {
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

    CheckTexts(loadStrings, self);
    CheckFixtures(self);
    CheckRefusals(loadStrings, self, library);
    CheckLongText(loadStrings, self);
    CheckThreads(loadStrings, self);
    CheckBlockEdgeTexts(loadStrings);

    const bool unwound = FaultUnwindsToHost(loadStrings, self, library);
    Expect(unwound, "a fault inside LoadStrings unwinds through the DLL to the host's frame (" +
               std::to_string(faultWalk.framesInLibrary) + " frames in the DLL)");

    Expect(FreeLibrary(library) != 0, "FreeLibrary");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
