// The shipped 32-bit and ARM64 Quorlinde.dll, run instruction by instruction with the same
// cases: each expands exactly the text into exactly the first L bytes of the buffer, writes
// nothing else but its own stack, makes the four KERNEL32 calls in order with the arguments
// given, refuses silently, and keeps its calling convention (x86 stdcall: 16 bytes of
// arguments popped, EBX, ESI, EDI and EBP kept; ARM64: SP as it was, X18-X29 kept).
#include "tests/emulated/emulated_library.h"
#include "tests/support/block_edge_texts.h"
#include "tests/support/known_expansions.h"
#include "tests/support/reference_expansion.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <random>

namespace quorlinde::emulated {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Token = QUORLINDE_CALLER_TOKEN;
constexpr std::uint32_t Module = 0x00400000;
constexpr std::uint8_t Marker = 0x2A;
constexpr std::size_t MarkerLength = 64;

std::string Printable(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += "\n  " + problem;
    return text;
}

std::vector<KernelCall> AcceptedCalls(std::uint32_t identifier) {
    return {{"FindResourceA", {Module, identifier, 10}},
            {"LoadResource", {Module, FoundResourceHandle}},
            {"LockResource", {LoadedResourceHandle}},
            {"SizeofResource", {Module, FoundResourceHandle}}};
}

// One shipped DLL: its processor's name and its path.
struct ShippedDll {
    const char* name;
    const char* path;
};

const ShippedDll ShippedDlls[] = {{"x86", QUORLINDE_WIN32_DLL}, {"arm64", QUORLINDE_WINARM64_DLL}};

// The bytes of arguments a return removes from the stack: stdcall's callee removes them, an
// ARM64 callee leaves the stack as it found it.
std::int64_t ArgumentBytesPopped(const EmulatedLibrary& library, int argumentCount) {
    return library.ImageProcessor() == Processor::X86 ? 4 * argumentCount : 0;
}

class EmulatedDll : public ::testing::TestWithParam<ShippedDll> {
protected:
    // Mapped once per DLL, for all its tests.
    static EmulatedLibrary& Library(const char* path) {
        static std::map<std::string, std::unique_ptr<EmulatedLibrary>> libraries;
        std::unique_ptr<EmulatedLibrary>& library = libraries[path];
        if (!library) library = std::make_unique<EmulatedLibrary>(path);
        return *library;
    }
    EmulatedLibrary& Library() const { return Library(GetParam().path); }

    std::uint64_t LoadStringsAddress() const { return Library().Image().exportsByName.at("LoadStrings"); }

    // Calls LoadStrings on a buffer of markers, allowing writes to the first `expected.size()`
    // bytes, and checks everything a call must keep: no stray write, no fault, a balanced
    // stack and the callee-saved registers.
    CallOutcome Call(const ResourceScript& script, std::int32_t setNumber, std::uint32_t token,
                     std::size_t writable, EmulatedLibrary* on = nullptr) const {
        EmulatedLibrary& library = on != nullptr ? *on : Library();
        const Bytes initial(writable + MarkerLength, Marker);
        CallOutcome outcome =
            library.CallLoadStrings(library.Image().exportsByName.at("LoadStrings"), Module, setNumber, token,
                                    script, initial, static_cast<std::uint32_t>(writable));
        EXPECT_TRUE(outcome.problems.empty()) << Printable(outcome.problems);
        EXPECT_EQ(outcome.argumentBytesPopped, ArgumentBytesPopped(library, 4));
        EXPECT_TRUE(outcome.calleeSavedRegistersKept);
        return outcome;
    }

    // An accepted call on `encoded`: the text, then every marker intact, after four calls.
    void ExpectText(const Bytes& encoded) const {
        const std::string expected = testing::ReferenceExpansion(encoded);
        ResourceScript script;
        script.identifier = 2005;
        script.bytes = encoded;
        const CallOutcome outcome = Call(script, 5, Token, expected.size());
        ASSERT_EQ(outcome.buffer.size(), expected.size() + MarkerLength);
        EXPECT_EQ(std::string(outcome.buffer.begin(), outcome.buffer.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected);
        EXPECT_EQ(Bytes(outcome.buffer.begin() + static_cast<std::ptrdiff_t>(expected.size()), outcome.buffer.end()),
                  Bytes(MarkerLength, Marker));
        EXPECT_EQ(outcome.calls, AcceptedCalls(2005));
    }

    // A refused call: the buffer is untouched and only `calls` were made.
    void ExpectRefused(const ResourceScript& script, std::int32_t setNumber, std::uint32_t token,
                       const std::vector<KernelCall>& calls) const {
        const CallOutcome outcome = Call(script, setNumber, token, 0);
        EXPECT_EQ(outcome.buffer, Bytes(MarkerLength, Marker));
        EXPECT_EQ(outcome.calls, calls);
    }
};

TEST_P(EmulatedDll, ExportsLoadStringsByNameAndAsOrdinalOneOnly) {
    const MappedImage& image = Library().Image();
    EXPECT_EQ(image.exportedLibraryName, "Quorlinde.dll");
    ASSERT_EQ(image.exportsByName.size(), 1u);
    ASSERT_EQ(image.exportsByOrdinal.size(), 1u);
    EXPECT_EQ(image.exportsByOrdinal.count(1), 1u);
    EXPECT_EQ(image.exportsByOrdinal.at(1), LoadStringsAddress());
    std::vector<std::string> imports;
    for (const auto& [trap, import] : image.importsByTrap) imports.push_back(import.library + "!" + import.function);
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.dll!FindResourceA", "KERNEL32.dll!LoadResource",
                                                 "KERNEL32.dll!LockResource", "KERNEL32.dll!SizeofResource"}));
}

TEST_P(EmulatedDll, EntryPointAnswersSuccessToEveryNotificationAndDoesNothing) {
    for (std::uint32_t reason : {1u, 2u, 3u, 0u}) {  // process attach, thread attach, thread detach, process detach
        const CallOutcome outcome = Library().CallEntryPoint(reason);
        EXPECT_TRUE(outcome.problems.empty()) << Printable(outcome.problems);
        EXPECT_EQ(outcome.returnValue & 0xFFFFFFFFu, 1u) << "reason " << reason;  // a BOOL
        EXPECT_EQ(outcome.argumentBytesPopped, ArgumentBytesPopped(Library(), 3));
        EXPECT_TRUE(outcome.calleeSavedRegistersKept);
        EXPECT_TRUE(outcome.calls.empty());
    }
}

TEST_P(EmulatedDll, KnownExpansions) {
    for (const testing::KnownExpansion& known : testing::KnownExpansions()) {
        SCOPED_TRACE(known.name);
        if (known.encoded.empty()) continue;  // an empty resource is a refusal, tested below
        ASSERT_EQ(testing::ReferenceExpansion(known.encoded), known.expected);
        ExpectText(known.encoded);
    }
}

TEST_P(EmulatedDll, RandomResourcesMatchThePlainRule) {
    std::mt19937 random(1214);
    std::vector<std::size_t> sizes;
    for (std::size_t size = 1; size <= 160; ++size) sizes.push_back(size);
    for (std::size_t size : {255, 256, 1000, 4096, 65536}) sizes.push_back(size);
    for (double zeroShare : {0.0, 0.02, 0.5}) {
        std::bernoulli_distribution isZero(zeroShare);
        std::uniform_int_distribution<int> nonZero(1, 255);
        for (std::size_t size : sizes) {
            Bytes encoded(size);
            for (std::uint8_t& byte : encoded) byte = isZero(random) ? 0 : static_cast<std::uint8_t>(nonZero(random));
            SCOPED_TRACE("size " + std::to_string(size) + ", zero share " + std::to_string(zeroShare));
            ExpectText(encoded);
        }
    }
}

TEST_P(EmulatedDll, EmptyFragmentsAtTheEndOfLongTexts) {
    for (std::size_t size = 17; size <= 40; ++size) {
        for (std::size_t zeros = 1; zeros <= 5; ++zeros) {
            Bytes encoded(size, 0xC8);
            std::fill(encoded.end() - static_cast<std::ptrdiff_t>(zeros), encoded.end(), 0x00);
            SCOPED_TRACE("size " + std::to_string(size) + ", trailing zeros " + std::to_string(zeros));
            ExpectText(encoded);
        }
    }
}

// Short tails and empty runs after every block and look-ahead edge, each into a buffer of
// exactly its text: a store that reaches past the text is a stray write, a read past the
// resource a fault. Stops at the first text that fails.
TEST_P(EmulatedDll, ShortTailsAndEmptyRunsAtEveryBlockEdge) {
    for (const testing::BlockEdgeText& text : testing::BlockEdgeTexts()) {
        SCOPED_TRACE(text.name);
        ExpectText(text.encoded);
        if (HasFailure()) return;
    }
}

TEST_P(EmulatedDll, AllZeroResourceWritesNothing) {
    ResourceScript script;
    script.bytes = Bytes(100, 0x00);
    ExpectRefused(script, 0, Token, AcceptedCalls(2000));
}

TEST_P(EmulatedDll, TokensAreComparedWithoutTheLowestBit) {
    ResourceScript script;
    script.bytes = {0xF5, 0x5A, 0x05};
    for (std::uint32_t accepted : {Token, Token + 1}) {
        const CallOutcome outcome = Call(script, 0, accepted, 7);
        EXPECT_EQ(std::string(outcome.buffer.begin(), outcome.buffer.begin() + 7), "Testing");
    }
    for (std::uint32_t refused : {Token - 1, Token + 2, 0u, Token ^ 0x80000000u}) {
        SCOPED_TRACE(refused);
        ExpectRefused(script, 0, refused, {});
    }
}

TEST_P(EmulatedDll, IdentifiersAtAndBeyondTheEdges) {
    ResourceScript script;
    script.bytes = {0xC8};
    for (auto [setNumber, identifier] : {std::pair{0, 2000u}, std::pair{63535, 65535u}, std::pair{-1999, 1u}}) {
        script.identifier = identifier;
        const CallOutcome outcome = Call(script, setNumber, Token, 1);
        EXPECT_EQ(outcome.buffer[0], 'a') << "set number " << setNumber;
        EXPECT_EQ(outcome.calls.at(0), (KernelCall{"FindResourceA", {Module, identifier, 10}}));
    }
    for (std::int32_t setNumber : {63536, -2000, -2001, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(setNumber);
        ExpectRefused(script, setNumber, Token, {});
    }
}

TEST_P(EmulatedDll, EveryPlatformFailureIsASilentRefusal) {
    ResourceScript script;
    script.identifier = 2009;
    script.bytes = {0xF5, 0x5A, 0x05};
    const std::vector<KernelCall> all = AcceptedCalls(2009);
    const std::pair<FailingStep, std::size_t> failures[] = {{FailingStep::FindResource, 1},
                                                            {FailingStep::LoadResource, 2},
                                                            {FailingStep::LockResource, 3},
                                                            {FailingStep::SizeofResource, 4}};
    for (auto [step, callsMade] : failures) {
        script.failAt = step;
        SCOPED_TRACE(callsMade);
        ExpectRefused(script, 9, Token, std::vector<KernelCall>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(callsMade)));
    }
    script.failAt = FailingStep::None;
    ExpectRefused(script, 8, Token, {{"FindResourceA", {Module, 2008, 10}}});  // no such identifier
    script.type = 6;
    ExpectRefused(script, 9, Token, {{"FindResourceA", {Module, 2009, 10}}});  // another type
    script.type = 10;
    script.bytes.clear();
    ExpectRefused(script, 9, Token, all);  // empty resource
}

// Away from its preferred base, after the relocations (the x86 DLL has some; the ARM64 code
// addresses everything relative to the program counter and may have none).
TEST_P(EmulatedDll, RunsAwayFromItsPreferredBase) {
    const std::uint64_t preferred = PreferredBaseOf(ReadFileBytes(GetParam().path));
    const std::uint64_t elsewhere = preferred == 0x10000000 ? 0x20000000 : 0x10000000;
    EmulatedLibrary moved(GetParam().path, elsewhere);
    ASSERT_EQ(moved.Image().base, elsewhere);
    if (moved.ImageProcessor() == Processor::X86) {
        EXPECT_GT(moved.Image().relocationsApplied, 0u);
    }
    const Bytes encoded = {0xE5, 0x21, 0xDB, 0xFF, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                           0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
    ResourceScript script;
    script.identifier = 2005;
    script.bytes = encoded;
    const std::string expected = testing::ReferenceExpansion(encoded);
    const CallOutcome outcome = moved.CallLoadStrings(moved.Image().exportsByName.at("LoadStrings"), Module, 5, Token,
                                                      script, Bytes(expected.size(), Marker),
                                                      static_cast<std::uint32_t>(expected.size()));
    EXPECT_TRUE(outcome.problems.empty()) << Printable(outcome.problems);
    EXPECT_EQ(std::string(outcome.buffer.begin(), outcome.buffer.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Shipped, EmulatedDll, ::testing::ValuesIn(ShippedDlls),
                         [](const ::testing::TestParamInfo<ShippedDll>& dll) { return std::string(dll.param.name); });

}  // namespace
}  // namespace quorlinde::emulated
