// Every performance figure of Quorlinde in one run, side by side, since absolute times on
// shared machines vary from run to run: the expansion against a plain per-fragment memcpy
// loop and against memcpy itself, LoadStrings per call, the encoder, and the exact
// instruction counts of the shipped 32-bit DLL in the emulator.
#include "bench/lean_module.h"
#include "encoder/checked_expansion.h"
#include "encoder/encode_text.h"
#include "fragments/expand_fragments.h"
#include "fragments/expansion_paths.h"
#include "fragments/fragment_table.h"
#include "fragments/x86/processor_features.h"
#include "library/load_strings.h"
#include "tests/emulated/emulated_library.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quorlinde::bench {
namespace {

using Bytes = std::vector<unsigned char>;

// When this file cannot be opened, getline fails at once and the word list is empty, so input 1
// and BM_EncodeText then run on nothing.
constexpr const char* WordList = "/usr/share/dict/american-english";
// 1 << 20 is 1,048,576 bytes, the "1 MiB of random encoded bytes" named in the summary.
constexpr std::size_t RandomSize = 1 << 20;

// Each byte is the low 8 bits of one mt19937 output, and a fixed seed gives the same bytes on
// every run, so figures from separate runs expand the same input.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

// Keeps only the words EncodeText succeeds on; a word holding a character without a fragment is
// dropped rather than failing the benchmarks.
std::vector<std::string> EncodableWords() {
    std::vector<std::string> words;
    std::ifstream in(WordList);
    for (std::string word; std::getline(in, word);) {
        if (EncodeText(word).Succeeded()) words.push_back(word);
    }
    return words;
}

const std::vector<std::string>& Words() {
    // A function-local static, so the list is read and filtered once, on first use, and every
    // later caller shares it.
    static const std::vector<std::string> words = EncodableWords();
    return words;
}

// The word list encoded word by word and laid end to end.
const Bytes& EncodedWords() {
    // The lambda runs once; each word is encoded again here rather than kept from EncodableWords.
    static const Bytes encoded = [] {
        Bytes all;
        for (const std::string& word : Words()) {
            const EncodeResult result = EncodeText(word);
            all.insert(all.end(), result.encoded.begin(), result.encoded.end());
        }
        return all;
    }();
    return encoded;
}

// Any value but 0 selects the word list. Each benchmark calls this before its timing loop, so
// building either input is never timed.
const Bytes& Input(int which) {
    static const Bytes random = RandomBytes(RandomSize, 1214);
    return which == 0 ? random : EncodedWords();
}

// The expanded length sizes every output buffer, so each benchmark writes exactly the bytes the
// encoded input expands to.
std::size_t ExpandedSize(const Bytes& encoded) { return ExpandedLength(encoded.data(), encoded.size()); }

// (a) The plain loop: each fragment copied with memcpy of its own length.
__attribute__((noinline)) void PlainExpand(const unsigned char* encoded, std::size_t size, char* output) {
    // Each encoded byte is a code indexing FragmentTable; the output must hold ExpandedLength
    // bytes. noinline keeps the loop from being folded into the benchmark around it.
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t length = FragmentTable.lengths[encoded[i]];
        std::memcpy(output, FragmentTable.texts[encoded[i]], length);
        output += length;
    }
}

// (c) A decoder in FSST's manner, the comparison the goals name: each code's symbol is one
// 8-byte word (the fragment, zero-padded), stored whole, and the output advances by the
// symbol's length; a text's last codes are copied exactly, so nothing lands past it.
struct alignas(64) SymbolTable {
    // One 8-byte word per code, filled by Symbols(); alignas(64) starts the table on a 64-byte
    // boundary.
    std::uint64_t symbols[FragmentCount];
    // Narrowed to 8 bits when the table is built.
    std::uint8_t lengths[FragmentCount];
};

const SymbolTable& Symbols() {
    // Built once on first use and shared afterwards.
    static const SymbolTable table = [] {
        SymbolTable built{};
        for (std::uint32_t code = 0; code < FragmentCount; ++code) {
            // The 8 bytes starting at the fragment's text become its symbol, so one store writes
            // the whole fragment and the output then advances by its length.
            std::memcpy(&built.symbols[code], FragmentTable.texts[code], sizeof built.symbols[code]);
            built.lengths[code] = static_cast<std::uint8_t>(FragmentTable.lengths[code]);
        }
        return built;
    }();
    return table;
}

__attribute__((noinline)) void FsstStyleExpand(const unsigned char* encoded, std::size_t size, char* output) {
    const SymbolTable& table = Symbols();
    // With 10 codes, the first loop runs for codes 0 to 2 (2 + 8 <= 10) and the second copies
    // codes 3 to 9 exactly; with fewer than 8 codes only the second loop runs.
    std::size_t i = 0;
    // Whole 8-byte stores but for the last 8 codes: the output area has 8 bytes of room past
    // the text, as FSST's decoder asks of its callers.
    for (; i + 8 <= size; ++i) {
        std::memcpy(output, &table.symbols[encoded[i]], 8);
        output += table.lengths[encoded[i]];
    }
    for (; i < size; ++i) {
        std::memcpy(output, &table.symbols[encoded[i]], table.lengths[encoded[i]]);
        output += table.lengths[encoded[i]];
    }
}

void BM_FsstStyle(benchmark::State& state) {
    const Bytes& encoded = Input(static_cast<int>(state.range(0)));
    // The 8 extra bytes take the whole stores that land past a fragment's end; they are left out
    // of the bytes counted below.
    std::vector<char> output(ExpandedSize(encoded) + 8);
    for (auto _ : state) {
        FsstStyleExpand(encoded.data(), encoded.size(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Output bytes, as in every expansion benchmark, so all the speeds compare the same work.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (output.size() - 8)));
}

void BM_ExpandFragments(benchmark::State& state) {
    const Bytes& encoded = Input(static_cast<int>(state.range(0)));
    std::vector<char> output(ExpandedSize(encoded));
    for (auto _ : state) {
        // The size is narrowed to 32 bits; both inputs stay far below that.
        ExpandFragments(encoded.data(), static_cast<std::uint32_t>(encoded.size()), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

// One expansion path: range(0) is the input, range(1) the path's place in ExpansionPaths.
void BM_ExpandPath(benchmark::State& state) {
    const Bytes& encoded = Input(static_cast<int>(state.range(0)));
    // range(1) holds only the indices of paths registered at the BENCHMARK call below, which skips
    // paths not available here.
    const ExpansionPath& path = ExpansionPaths[static_cast<std::size_t>(state.range(1))];
    std::vector<char> output(ExpandedSize(encoded));
    for (auto _ : state) {
        path.expand(encoded.data(), static_cast<std::uint32_t>(encoded.size()), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_PlainFragmentLoop(benchmark::State& state) {
    const Bytes& encoded = Input(static_cast<int>(state.range(0)));
    std::vector<char> output(ExpandedSize(encoded));
    for (auto _ : state) {
        PlainExpand(encoded.data(), encoded.size(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes& encoded = Input(static_cast<int>(state.range(0)));
    // A source filled with one character, of the same length as the expanded output, so (b) copies
    // exactly the bytes the expanders write.
    const std::vector<char> source(ExpandedSize(encoded), 'x');
    std::vector<char> output(source.size());
    for (auto _ : state) {
        std::memcpy(output.data(), source.data(), source.size());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_LoadStrings(benchmark::State& state) {
    // The resource lives through the loop, which SetLeanResource requires. The lean FindResourceA
    // ignores the identifier, so the 1 passed to LoadStrings always finds it.
    const Bytes resource = RandomBytes(static_cast<std::size_t>(state.range(0)), 7);
    SetLeanResource(resource.data(), static_cast<DWORD>(resource.size()));
    // Four output bytes for each resource byte.
    std::vector<char> buffer(4 * resource.size());
    // No bytes are counted, so this benchmark reports time per call, read by NanosecondsPerCall.
    for (auto _ : state) {
        LoadStrings(LeanModule(), 1, buffer.data(), AcceptedCallerToken);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}

void BM_EncodeText(benchmark::State& state) {
    // Counted once before timing, so the rate is input bytes per second, as in
    // quorlinde_encode_file.
    std::size_t characters = 0;
    for (const std::string& word : Words()) characters += word.size();
    for (auto _ : state) {
        for (const std::string& word : Words()) {
            EncodeResult result = EncodeText(word);
            benchmark::DoNotOptimize(result.encoded.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * characters));
}

// Instructions executed inside a shipped DLL (32-bit x86 or ARM64) for one call: exact and
// repeatable.
std::uint64_t EmulatedInstructions(const char* dll, const Bytes& resource) {
    // A fresh emulated library for each call; only instructions executed inside the DLL are
    // counted.
    emulated::EmulatedLibrary library(dll);
    emulated::ResourceScript script;
    script.bytes.assign(resource.begin(), resource.end());
    const std::size_t room = 4 * resource.size();
    const emulated::CallOutcome outcome =
        library.CallLoadStrings(library.Image().exportsByName.at("LoadStrings"), script.module, 0,
                                AcceptedCallerToken, script, std::vector<std::uint8_t>(room, 0),
                                static_cast<std::uint32_t>(room));
    // Any problem the emulator reports becomes an exception carrying its first message, rather
    // than a count.
    if (!outcome.problems.empty()) throw std::runtime_error(outcome.problems.front());
    return outcome.instructions;
}

void EmulatedCounts(benchmark::State& state, const char* dll) {
    const Bytes resource = RandomBytes(static_cast<std::size_t>(state.range(0)), 64);
    std::uint64_t instructions = 0;
    // Registered with Iterations(1), so the body runs once and the count is from that single call.
    for (auto _ : state) instructions = EmulatedInstructions(dll, resource);
    state.counters["instructions"] = static_cast<double>(instructions);
    // For the 64 KiB resource, 294,912 instructions would give 4.5 per byte, the limit
    // PrintEmulatedSummary checks.
    state.counters["per_byte"] = static_cast<double>(instructions) / static_cast<double>(resource.size());
}

void BM_Emulated32(benchmark::State& state) { EmulatedCounts(state, QUORLINDE_WIN32_DLL); }
void BM_EmulatedArm64(benchmark::State& state) { EmulatedCounts(state, QUORLINDE_WINARM64_DLL); }

// Argument 0 is the random input and 1 the word list; the run names end in "/0" and "/1", which
// the summary looks up.
BENCHMARK(BM_ExpandFragments)->Arg(0)->Arg(1);
// Input comes first and the path index second, giving names such as "BM_ExpandPath/1/2", the form
// pathSpeed builds.
BENCHMARK(BM_ExpandPath)->Apply([](benchmark::internal::Benchmark* benchmark) {
    for (std::size_t path = 0; path < ExpansionPathCount; ++path) {
        if (!ExpansionPaths[path].available()) continue;
        for (int input : {0, 1}) benchmark->Args({input, static_cast<int>(path)});
    }
});
BENCHMARK(BM_PlainFragmentLoop)->Arg(0)->Arg(1);
BENCHMARK(BM_FsstStyle)->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1);
// These sizes must match the strings PrintSummary looks up.
BENCHMARK(BM_LoadStrings)->Arg(1)->Arg(16)->Arg(4096);
BENCHMARK(BM_EncodeText)->Unit(benchmark::kMillisecond);
// Iterations(1) adds "/iterations:1" to the run names, which PrintEmulatedSummary expects.
BENCHMARK(BM_Emulated32)->Arg(65536)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmulatedArm64)->Arg(65536)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps every run's figures for the summary printed after Google Benchmark's own table.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by run name; a later run with the same name replaces the earlier one.
    std::map<std::string, Run> runs;
    // Records the runs, then hands them to the console reporter so its usual table still prints.
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) runs[run.benchmark_name()] = run;
        ConsoleReporter::ReportRuns(reports);
    }
};

double BytesPerSecond(const SummaryReporter& reporter, const std::string& name) {
    const auto run = reporter.runs.find(name);
    // A run missing from the map gives 0. counters.at throws for a run without bytes_per_second,
    // which only SetBytesProcessed sets, so BM_LoadStrings goes through NanosecondsPerCall
    // instead.
    return run == reporter.runs.end() ? 0 : run->second.counters.at("bytes_per_second").value;
}

double Counter(const SummaryReporter& reporter, const std::string& name, const std::string& counter) {
    const auto run = reporter.runs.find(name);
    return run == reporter.runs.end() ? 0 : run->second.counters.at(counter).value;
}

double NanosecondsPerCall(const SummaryReporter& reporter, const std::string& name) {
    const auto run = reporter.runs.find(name);
    // Real time per iteration in the run's time unit, which for BM_LoadStrings is the default
    // nanoseconds.
    return run == reporter.runs.end() ? 0 : run->second.GetAdjustedRealTime();
}

// met: -1 prints no verdict, 0 prints NOT MET and any other value met; bools pass as 0 or 1.
void Row(const char* figure, const std::string& value, const char* target = "", int met = -1) {
    std::printf("  %-46s %18s   %-12s %s\n", figure, value.c_str(), target,
                met < 0 ? "" : (met ? "met" : "NOT MET"));
}

std::string Format(const char* format, double value) {
    char text[64];
    // Text longer than 63 characters is cut off.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// What each path must reach on this machine: a multiple of (c) and a share of memcpy; 0 for
// none.
struct PathGoal {
    double timesFsst;
    double ofMemcpy;
};

// Paths other than these two have no goals and show bare ratios.
PathGoal GoalOf(const std::string& path) {
    if (path == "avx512") return {0, 0.30};
    if (path == "scalar") return {1.5, 0};
    return {0, 0};
}

// Each path against the decoder in FSST's manner (c) and memcpy (b), with its goals where it
// has any.
void PrintPathRatios(std::size_t path, double speed, double fsst, double copy) {
    const std::string name = ExpansionPaths[path].name;
    const PathGoal goal = GoalOf(name);
    // With the scalar path at 3.0 GB/s and (c) at 1.8 GB/s the ratio is 1.67x, at least 1.5, so
    // the goal is met.
    if (goal.timesFsst > 0) {
        Row((name + " path / (c)").c_str(), Format("%.2fx", speed / fsst), Format(">= %.1fx", goal.timesFsst).c_str(),
            speed >= goal.timesFsst * fsst);
    } else {
        Row((name + " path / (c)").c_str(), Format("%.2fx", speed / fsst));
    }
    if (goal.ofMemcpy > 0) {
        Row((name + " path / (b)").c_str(), Format("%.3f", speed / copy), Format(">= %.2f", goal.ofMemcpy).c_str(),
            speed >= goal.ofMemcpy * copy);
    } else {
        Row((name + " path / (b)").c_str(), Format("%.3f", speed / copy));
    }
}

// ExpandFragments and each path on input `input` (0: random codes, 1: the word list).
void PrintExpansionSummary(const SummaryReporter& reporter, int input) {
    // The suffix that registration gave this input's run names.
    const std::string arg = "/" + std::to_string(input);
    const double chosen = BytesPerSecond(reporter, "BM_ExpandFragments" + arg);
    const double plain = BytesPerSecond(reporter, "BM_PlainFragmentLoop" + arg);
    const double copy = BytesPerSecond(reporter, "BM_Memcpy" + arg);
    auto pathSpeed = [&](std::size_t path) {
        return BytesPerSecond(reporter, "BM_ExpandPath" + arg + "/" + std::to_string(path));
    };
    std::printf("ExpandFragments on %s (output bytes per second)\n",
                input == 0 ? "1 MiB of random encoded bytes" : "the encoded word list");
    Row("ExpandFragments (chosen path)", Format("%.2f GB/s", chosen / 1e9));
    for (std::size_t path = 0; path < ExpansionPathCount; ++path) {
        const std::string name = std::string(ExpansionPaths[path].name) + " path";
        // Unavailable paths were never registered, so they are shown as not run rather than as 0.
        if (ExpansionPaths[path].available()) {
            Row(name.c_str(), Format("%.2f GB/s", pathSpeed(path) / 1e9));
        } else {
            Row(name.c_str(), "not run", "this processor or system lacks it");
        }
    }
    Row("(a) plain loop, memcpy per fragment", Format("%.2f GB/s", plain / 1e9));
    Row("(b) memcpy of the same output", Format("%.2f GB/s", copy / 1e9));
    const double fsst = BytesPerSecond(reporter, "BM_FsstStyle" + arg);
    Row("(c) decoder in FSST's manner", Format("%.2f GB/s", fsst / 1e9));
    for (std::size_t path = 0; path < ExpansionPathCount; ++path) {
        if (ExpansionPaths[path].available()) PrintPathRatios(path, pathSpeed(path), fsst, copy);
    }
}

// A shipped DLL's exact instruction counts in the emulator, from the benchmark `name`.
void PrintEmulatedSummary(const SummaryReporter& reporter, const char* heading, const std::string& name) {
    std::printf("%s (exact instruction counts; the scalar path)\n", heading);
    // Per-byte cost from the 64 KiB run; the fixed cost of a call from the 1-byte run.
    const double perByte = Counter(reporter, name + "/65536/iterations:1", "per_byte");
    const double oneByte = Counter(reporter, name + "/1/iterations:1", "instructions");
    Row("instructions per encoded byte, 64 KiB resource", Format("%.3f", perByte), "<= 4.5", perByte <= 4.5);
    Row("instructions for a call on a 1-byte resource", Format("%.0f", oneByte), "<= 110", oneByte <= 110);
}

void PrintSummary(const SummaryReporter& reporter) {
    const ProcessorFeatures features = ReadProcessorFeatures();
    std::printf("\nSummary\n");
    std::printf("Processor: AVX2 %s, AVX-512 F %s BW %s VBMI %s VBMI2 %s, BMI2 %s, system saves AVX-512 state %s\n",
                features.avx2 ? "yes" : "no", features.avx512f ? "yes" : "no", features.avx512bw ? "yes" : "no",
                features.avx512vbmi ? "yes" : "no", features.avx512vbmi2 ? "yes" : "no", features.bmi2 ? "yes" : "no",
                features.systemSavesAvx512 ? "yes" : "no");
    // ExpandFragments' choice on this machine, which may differ from the fastest path in the
    // table.
    std::printf("ExpandFragments takes the %s path\n", ChosenExpansionPath().name);
    for (int input = 0; input < 2; ++input) PrintExpansionSummary(reporter, input);
    std::printf("LoadStrings over a one-resource module (per call)\n");
    for (const char* size : {"1", "16", "4096"}) {
        Row((std::string("resource of ") + size + " bytes").c_str(),
            Format("%.1f ns", NanosecondsPerCall(reporter, std::string("BM_LoadStrings/") + size)));
    }
    std::printf("EncodeText on the word list (input bytes per second)\n");
    const double encode = BytesPerSecond(reporter, "BM_EncodeText");
    Row("EncodeText", Format("%.0f MB/s", encode / 1e6), ">= 100 MB/s", encode >= 100e6);
    PrintEmulatedSummary(reporter, "Shipped 32-bit DLL in the emulator", "BM_Emulated32");
    PrintEmulatedSummary(reporter, "Shipped ARM64 DLL in the emulator", "BM_EmulatedArm64");
}

}  // namespace
}  // namespace quorlinde::bench

// Checked before benchmark::Initialize, since ReportUnrecognizedArguments would otherwise reject
// the flag and exit.
int main(int argc, char** argv) {
    // For scripts/bench-wine: the path a DLL of this processor family takes on this machine,
    // by the same checks, since it runs the same code.
    if (argc == 2 && std::strcmp(argv[1], "--chosen-path") == 0) {
        std::printf("%s\n", quorlinde::ChosenExpansionPath().name);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    quorlinde::bench::SummaryReporter reporter;
    // Runs every registered benchmark, or those a --benchmark_filter selects; a run filtered out
    // shows as 0 in the summary.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    quorlinde::bench::PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
