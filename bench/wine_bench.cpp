// LoadStrings against what a Windows programmer would use instead, in one x64 program under
// Wine: the same texts as our encoded resources, as a STRINGTABLE and as plain RCDATA
// (written by make_bench_texts.cpp at bench time). Every contender first proves that it
// returns each text; then each round shuffles the texts, rotates the contenders' order and
// times each over all texts in turn, so they share the machine's state alike. Prints the
// median and minimum of the rounds per call, each as a ratio to LoadStrings, the sizes of the
// three resource sections, and every goal with its figure and whether it was met.
//
// usage: quorlinde_wine_bench SHORT LONG ENCODED.dll STRINGS.dll PLAIN.dll PATH [--calls-only]
//   (the DLLs: each of the three resource scripts alone, for its section size; PATH: the
//   expansion path the Quorlinde.dll beside the program takes, which sets its goals;
//   --calls-only: the timings and goals alone, for a second DLL whose sizes are the same)
#include <windows.h>

#include "bench/bench_texts.h"
#include "include/quorlinde.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using quorlinde::bench::PlainTextBase;

constexpr int Rounds = 21;
constexpr std::size_t CallsPerRound = 40000;
constexpr DWORD LongestText = 8192;
constexpr DWORD CallerToken = QUORLINDE_CALLER_TOKEN;

HMODULE self;
char text[LongestText];
wchar_t wide[LongestText];
volatile char sink;

struct Found {
    const char* bytes;
    DWORD size;
};

// FindResource, LoadResource, LockResource and SizeofResource: the four calls every
// resource text costs.
Found FourCalls(int identifier) {
    const HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(identifier), MAKEINTRESOURCEA(10));
    const HGLOBAL loaded = LoadResource(self, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(self, found)};
}

void CallLoadStrings(int n) {
    LoadStrings(self, n, text, CallerToken);
    sink = text[0];
}
void CallLoadText(int n) {
    QuorlindeLoadText(self, n, text, sizeof text, CallerToken);
    sink = text[0];
}
void CallLoadStringWCopy(int n) {
    LoadStringW(self, static_cast<UINT>(n), wide, LongestText);
    sink = static_cast<char>(wide[0]);
}
void CallLoadStringWPointer(int n) {
    const wchar_t* inPlace = nullptr;
    LoadStringW(self, static_cast<UINT>(n), reinterpret_cast<LPWSTR>(&inPlace), 0);
    sink = static_cast<char>(inPlace[0]);
}
void CallLoadStringA(int n) {
    LoadStringA(self, static_cast<UINT>(n), text, sizeof text);
    sink = text[0];
}
void CallPlainWithCopy(int n) {
    const Found found = FourCalls(PlainTextBase + n);
    std::memcpy(text, found.bytes, found.size);
    sink = text[0];
}
void CallPlainAlone(int n) {
    const Found found = FourCalls(PlainTextBase + n);
    sink = static_cast<char>(found.bytes[0] + found.size);
}
void CallEncodedAlone(int n) {
    const Found found = FourCalls(QUORLINDE_STRING_SET_BASE + n);
    sink = static_cast<char>(found.bytes[0] + found.size);
}

struct Contender {
    const char* name;
    void (*call)(int);
};

enum ContenderIndex { LoadStringsRow, LoadTextRow, LoadStringWCopyRow, LoadStringWPointerRow, LoadStringARow,
                      PlainWithCopyRow, PlainAloneRow, EncodedAloneRow, ContenderCount };
constexpr Contender Contenders[ContenderCount] = {
    {"LoadStrings", CallLoadStrings},
    {"QuorlindeLoadText (quorlinde.h)", CallLoadText},
    {"LoadStringW, copied (STRINGTABLE)", CallLoadStringWCopy},
    {"LoadStringW, pointer only", CallLoadStringWPointer},
    {"LoadStringA", CallLoadStringA},
    {"four resource calls + memcpy, plain RCDATA", CallPlainWithCopy},
    {"four resource calls alone, plain RCDATA", CallPlainAlone},
    {"four resource calls alone, our RCDATA", CallEncodedAlone},
};

[[noreturn]] void Fail(const char* what, int n) {
    std::printf("FAIL: %s gives a wrong answer for text %d\n", what, n);
    std::exit(1);
}

// Every contender returns text n exactly, so that the timings compare equal work.
void CheckEveryContender(int n) {
    const Found plain = FourCalls(PlainTextBase + n);
    const std::string expected(plain.bytes, plain.size);
    const int length = static_cast<int>(plain.size);
    std::memset(text, 0x55, plain.size + 1);
    LoadStrings(self, n, text, CallerToken);
    if (expected.compare(0, plain.size, text, plain.size) != 0 || text[length] != 0x55) Fail("LoadStrings", n);
    if (QuorlindeLoadText(self, n, text, sizeof text, CallerToken) != length || expected != text) {
        Fail("QuorlindeLoadText", n);
    }
    if (LoadStringA(self, static_cast<UINT>(n), text, sizeof text) != length || expected != text) Fail("LoadStringA", n);
    const wchar_t* inPlace = nullptr;
    if (LoadStringW(self, static_cast<UINT>(n), wide, LongestText) != length ||
        LoadStringW(self, static_cast<UINT>(n), reinterpret_cast<LPWSTR>(&inPlace), 0) != length) {
        Fail("LoadStringW", n);
    }
    for (int k = 0; k < length; ++k) {
        if (wide[k] != static_cast<wchar_t>(expected[k]) || inPlace[k] != wide[k]) Fail("LoadStringW", n);
    }
}

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Timings {
    std::vector<double> nanoseconds[ContenderCount];  // per call, one entry per round
    double Median(int contender) const {
        std::vector<double> sorted = nanoseconds[contender];
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double Minimum(int contender) const {
        return *std::min_element(nanoseconds[contender].begin(), nanoseconds[contender].end());
    }
};

Timings Measure(int first, int count, std::mt19937& random) {
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), first);
    const std::size_t passes = std::max<std::size_t>(1, CallsPerRound / order.size());
    Timings timings;
    for (int round = 0; round < Rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (int turn = 0; turn < ContenderCount; ++turn) {
            const int contender = (round + turn) % ContenderCount;
            void (*const call)(int) = Contenders[contender].call;
            const double start = Now();
            for (std::size_t pass = 0; pass < passes; ++pass) {
                for (int n : order) call(n);
            }
            const double seconds = Now() - start;
            timings.nanoseconds[contender].push_back(seconds * 1e9 / static_cast<double>(passes * order.size()));
        }
    }
    return timings;
}

// The size of a module's resource section, from its section table.
DWORD ResourceSectionSize(const char* path) {
    const HMODULE module = LoadLibraryExA(path, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module == nullptr) {
        std::printf("FAIL: cannot load %s\n", path);
        std::exit(1);
    }
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD k = 0; k < headers->FileHeader.NumberOfSections; ++k, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), ".rsrc", IMAGE_SIZEOF_SHORT_NAME) == 0) {
            return section->Misc.VirtualSize;
        }
    }
    std::printf("FAIL: %s has no resource section\n", path);
    std::exit(1);
}

double MedianLength(int first, int count) {
    std::vector<double> lengths;
    for (int n = first; n < first + count; ++n) lengths.push_back(FourCalls(PlainTextBase + n).size);
    std::sort(lengths.begin(), lengths.end());
    return lengths[lengths.size() / 2];
}

void Goal(const char* figure, double value, double goal) {
    std::printf("  %-66s %6.2f   <= %.2f   %s\n", figure, value, goal, value <= goal ? "met" : "NOT MET");
}

// Nanoseconds per call of every contender on the short and the long texts.
void PrintTimings(const Timings& shortTexts, const Timings& longTexts, int shortCount, int longCount,
                  const char* path) {
    std::printf("\nPer call under Wine (x64), Quorlinde.dll taking its %s path, %d rounds of %zu calls per\n"
                "contender and set, texts in shuffled order, contenders rotated: %d short texts (median %.0f\n"
                "characters) and %d long (median %.0f). Nanoseconds per call, median (minimum), and the median\n"
                "as a ratio to LoadStrings.\n",
                path, Rounds, CallsPerRound, shortCount, MedianLength(0, shortCount), longCount,
                MedianLength(shortCount, longCount));
    std::printf("  %-44s %26s %26s\n", "contender", "short texts", "long texts");
    for (int c = 0; c < ContenderCount; ++c) {
        std::printf("  %-44s %9.1f (%7.1f) %6.2fx %9.1f (%7.1f) %6.2fx\n", Contenders[c].name, shortTexts.Median(c),
                    shortTexts.Minimum(c), shortTexts.Median(c) / shortTexts.Median(LoadStringsRow), longTexts.Median(c),
                    longTexts.Minimum(c), longTexts.Median(c) / longTexts.Median(LoadStringsRow));
    }

}

// The sizes of the same texts as encoded resources, a string table and plain resources, from
// the three DLLs' resource sections, and how many texts a plain literal holds in fewer bytes.
void PrintSizes(int shortCount, int longCount, const char* encodedDll, const char* stringDll, const char* plainDll) {
    const int count = shortCount + longCount;
    const double encodedSection = ResourceSectionSize(encodedDll);
    const double stringSection = ResourceSectionSize(stringDll);
    const double plainSection = ResourceSectionSize(plainDll);
    double encodedBytes = 0, characters = 0;
    std::vector<std::pair<DWORD, DWORD>> sizes;  // (characters, encoded bytes) per text
    for (int n = 0; n < count; ++n) {
        sizes.emplace_back(FourCalls(PlainTextBase + n).size, FourCalls(QUORLINDE_STRING_SET_BASE + n).size);
        encodedBytes += sizes.back().second;
        characters += sizes.back().first;
    }
    const double directoryPerText = (encodedSection - encodedBytes) / count;
    // A literal costs its characters and a zero; a resource its encoded bytes and its share of
    // the directory. Encoding saves (1 - bytes per character) of each character, so texts
    // shorter than the break-even length are smaller as literals.
    int literalSmaller[2] = {0, 0};
    for (int n = 0; n < count; ++n) {
        literalSmaller[n >= shortCount] += sizes[n].first + 1 < sizes[n].second + directoryPerText;
    }
    const double bytesPerCharacter = encodedBytes / characters;
    std::printf("\nSize of the same %d texts (bytes; ratio to the STRINGTABLE)\n", count);
    std::printf("  %-66s %9.0f   1.00\n", "resource section, STRINGTABLE (UTF-16)", stringSection);
    std::printf("  %-66s %9.0f   %.2f\n", "resource section, encoded RCDATA (LoadStrings)", encodedSection,
                encodedSection / stringSection);
    std::printf("  %-66s %9.0f   %.2f\n", "resource section, plain RCDATA", plainSection, plainSection / stringSection);
    std::printf("  %-66s %9.0f   %.2f\n", "the encoded bytes alone", encodedBytes, encodedBytes / stringSection);
    std::printf("  %-66s %9.0f   %.2f\n", "plain string literals (characters and a zero each)", characters + count,
                (characters + count) / stringSection);
    std::printf("  %-66s %9.1f\n", "resource directory per encoded text", directoryPerText);
    std::printf("  %-66s %9.2f\n", "encoded bytes per character", bytesPerCharacter);
    std::printf("  %-66s %9.0f\n", "break-even: texts shorter than this are smaller as literals",
                (directoryPerText - 1) / (1 - bytesPerCharacter));
    std::printf("  %-66s %4d of %d\n", "short texts a plain string literal holds in fewer bytes", literalSmaller[0],
                shortCount);
    std::printf("  %-66s %4d of %d\n", "long texts a plain string literal holds in fewer bytes", literalSmaller[1],
                longCount);

}

// LoadStrings against LoadStringW with its copy, per expansion path: on long texts a path
// without AVX-512 may take longer than the resource lookup it shares with LoadStringW.
double LongTextGoalOverLoadStringW(const std::string& path) { return path == "avx512" ? 1.0 : 1.3; }

// The goals, as ratios of medians.
void PrintGoals(const Timings& shortTexts, const Timings& longTexts, const char* path) {
    std::printf("\nGoals, %s path (ratios of medians)\n", path);
    const auto ratio = [](const Timings& t, int top, int bottom, int bottomToo = -1) {
        return t.Median(top) / (t.Median(bottom) + (bottomToo < 0 ? 0 : t.Median(bottomToo)));
    };
    Goal("LoadStrings / LoadStringW copied, short texts", ratio(shortTexts, LoadStringsRow, LoadStringWCopyRow), 1.0);
    Goal("LoadStrings / LoadStringW copied, long texts", ratio(longTexts, LoadStringsRow, LoadStringWCopyRow),
         LongTextGoalOverLoadStringW(path));
    Goal("QuorlindeLoadText / (LoadStrings + four calls on our RCDATA), short",
         ratio(shortTexts, LoadTextRow, LoadStringsRow, EncodedAloneRow), 1.15);
    Goal("QuorlindeLoadText / (LoadStrings + four calls on our RCDATA), long",
         ratio(longTexts, LoadTextRow, LoadStringsRow, EncodedAloneRow), 1.15);
    Goal("LoadStrings / (four calls + memcpy on plain RCDATA), short texts", ratio(shortTexts, LoadStringsRow, PlainWithCopyRow),
         1.25);
    Goal("LoadStrings / (four calls + memcpy on plain RCDATA), long texts", ratio(longTexts, LoadStringsRow, PlainWithCopyRow),
         1.40);
}

}  // namespace

int main(int argc, char** argv) {
    const bool callsOnly = argc == 8 && std::strcmp(argv[7], "--calls-only") == 0;
    if (argc != 7 && !callsOnly) {
        std::printf("usage: %s SHORT LONG ENCODED.dll STRINGS.dll PLAIN.dll PATH [--calls-only]\n", argv[0]);
        return 2;
    }
    const char* path = argv[6];
    const int shortCount = std::atoi(argv[1]);
    const int longCount = std::atoi(argv[2]);
    self = GetModuleHandleA(nullptr);
    for (int n = 0; n < shortCount + longCount; ++n) CheckEveryContender(n);

    std::mt19937 random(20261215);
    const Timings shortTexts = Measure(0, shortCount, random);
    const Timings longTexts = Measure(shortCount, longCount, random);

    PrintTimings(shortTexts, longTexts, shortCount, longCount, path);
    if (!callsOnly) PrintSizes(shortCount, longCount, argv[3], argv[4], argv[5]);
    PrintGoals(shortTexts, longTexts, path);
    return 0;
}
