// The emulated harness's own checks, each shown to catch what it promises: known-bad functions
// (bad_stubs/, assembled at build time into one DLL per processor) each break one rule of a
// call, and the harness must report that rule broken and no other; a function that keeps
// every rule must be reported clean. Without these, a check that quietly stopped looking
// (a register left out of the compared list, a write hook on the wrong range) would pass
// every test of the shipped DLLs.
#include "tests/emulated/emulated_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorlinde::emulated {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The rules of a call that the harness promises to check.
enum class Rule {
    KeepsCalleeSavedRegisters,  // x86 EBX, ESI, EDI, EBP; ARM64 X18-X29
    BalancesTheStack,           // x86 stdcall pops 16 bytes; ARM64 leaves SP as it was
    WritesOnlyTheTextAndItsOwnStack,
    CallsOnlyTheFourResourceFunctions,
};

const char* NameOf(Rule rule) {
    switch (rule) {
        case Rule::KeepsCalleeSavedRegisters: return "keeps callee-saved registers";
        case Rule::BalancesTheStack: return "balances the stack";
        case Rule::WritesOnlyTheTextAndItsOwnStack: return "writes only the text and its own stack";
        case Rule::CallsOnlyTheFourResourceFunctions: return "calls only the four resource functions";
    }
    return "?";
}

struct BadStub {
    const char* dll;
    std::string function;            // its export in that DLL
    std::set<Rule> breaks;           // empty for the function that keeps every rule
    bool returns = true;             // false where the harness stops the run at the import
};

constexpr const char* X86 = QUORLINDE_X86_STUBS_DLL;
constexpr const char* Arm64 = QUORLINDE_ARM64_STUBS_DLL;
constexpr std::uint32_t WritableLength = 1;

std::vector<BadStub> BadStubs() {
    std::vector<BadStub> stubs = {
        {X86, "KeepsEveryRule", {}},
        {X86, "PopsTwelveBytes", {Rule::BalancesTheStack}},
        {X86, "PopsNothing", {Rule::BalancesTheStack}},
        {X86, "WritesPastTheText", {Rule::WritesOnlyTheTextAndItsOwnStack}},
        {X86, "WritesTheCallersFrame", {Rule::WritesOnlyTheTextAndItsOwnStack}},
        {X86, "CallsAFifthImport", {Rule::CallsOnlyTheFourResourceFunctions}, false},
        {Arm64, "KeepsEveryRule", {}},
        {Arm64, "MovesTheStackPointer", {Rule::BalancesTheStack}},
        {Arm64, "WritesPastTheText", {Rule::WritesOnlyTheTextAndItsOwnStack}},
        {Arm64, "WritesTheCallersFrame", {Rule::WritesOnlyTheTextAndItsOwnStack}},
        {Arm64, "CallsAFifthImport", {Rule::CallsOnlyTheFourResourceFunctions}, false},
    };
    for (const char* name : {"Changes_ebx", "Changes_esi", "Changes_edi", "Changes_ebp"}) {
        stubs.push_back({X86, name, {Rule::KeepsCalleeSavedRegisters}});
    }
    for (int reg = 18; reg <= 29; ++reg) {
        stubs.push_back({Arm64, "Changes_x" + std::to_string(reg), {Rule::KeepsCalleeSavedRegisters}});
    }
    return stubs;
}

bool AnyStartsWith(const std::vector<std::string>& problems, const std::string& start) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const std::string& problem) { return problem.rfind(start, 0) == 0; });
}

// The rules the harness reports broken for one call, from what it returned.
std::set<Rule> ReportedBroken(const CallOutcome& outcome, Processor processor) {
    std::set<Rule> broken;
    if (!outcome.calleeSavedRegistersKept) broken.insert(Rule::KeepsCalleeSavedRegisters);
    if (outcome.argumentBytesPopped != (processor == Processor::X86 ? 16 : 0)) broken.insert(Rule::BalancesTheStack);
    if (AnyStartsWith(outcome.problems, "wrote ")) broken.insert(Rule::WritesOnlyTheTextAndItsOwnStack);
    if (AnyStartsWith(outcome.problems, "called KERNEL32.dll!GetTickCount")) {
        broken.insert(Rule::CallsOnlyTheFourResourceFunctions);
    }
    return broken;
}

std::string Describe(const std::set<Rule>& rules) {
    std::string text;
    for (Rule rule : rules) text += std::string(text.empty() ? "" : ", ") + NameOf(rule);
    return text.empty() ? "none" : text;
}

TEST(EmulatedHarness, ReportsEachBrokenRuleOfAKnownBadStubAndNothingElse) {
    std::map<std::string, std::unique_ptr<EmulatedLibrary>> libraries;
    for (const BadStub& stub : BadStubs()) {
        std::unique_ptr<EmulatedLibrary>& library = libraries[stub.dll];
        if (!library) library = std::make_unique<EmulatedLibrary>(stub.dll);
        SCOPED_TRACE((library->ImageProcessor() == Processor::X86 ? "x86 " : "arm64 ") + stub.function +
                     ", which breaks: " + Describe(stub.breaks));
        const auto address = library->Image().exportsByName.find(stub.function);
        ASSERT_NE(address, library->Image().exportsByName.end());
        const CallOutcome outcome = library->CallLoadStrings(address->second, 0x00400000, 0, 0, ResourceScript{},
                                                             Bytes(WritableLength + 16, 0x2A), WritableLength);
        const std::set<Rule> reported = ReportedBroken(outcome, library->ImageProcessor());
        std::string problems;
        for (const std::string& problem : outcome.problems) problems += "\n  " + problem;
        if (stub.returns) {
            EXPECT_EQ(Describe(reported), Describe(stub.breaks)) << problems;
            // A clean return raises no problem beyond the rules above.
            const bool onlyWrites = std::all_of(outcome.problems.begin(), outcome.problems.end(),
                                                [](const std::string& problem) { return problem.rfind("wrote ", 0) == 0; });
            EXPECT_TRUE(onlyWrites) << problems;
        } else {
            for (Rule rule : stub.breaks) EXPECT_EQ(reported.count(rule), 1u) << NameOf(rule) << problems;
        }
    }
}

// The fifth import is bound like the four, so that a call to it reaches a trap, not a fault.
TEST(EmulatedHarness, BindsEveryImportOfTheStubs) {
    for (const char* dll : {X86, Arm64}) {
        const EmulatedLibrary library(dll);
        std::vector<std::string> imports;
        for (const auto& [trap, import] : library.Image().importsByTrap) imports.push_back(import.function);
        std::sort(imports.begin(), imports.end());
        EXPECT_EQ(imports, (std::vector<std::string>{"FindResourceA", "GetTickCount", "LoadResource", "LockResource",
                                                     "SizeofResource"}))
            << dll;
    }
}

}  // namespace
}  // namespace quorlinde::emulated
