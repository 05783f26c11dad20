// One run of the analysis over a program, private to it: the queue of functions to follow,
// the rounds that follow them until what globals hold settles, the answers to what the
// solver reports (calls, globals, addresses taken) and the linker's delay-load code that is
// set aside. AnalyseProgram and AnalyseFunction are its only users.
#pragma once

#include "tools/analysis/code_survey.h"
#include "tools/analysis/facts.h"
#include "tools/analysis/function_graph.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorlinde::analysis {

class Analyser final : public Events {
public:
    // Reads `program` through `isa` within `budget` instructions. With `followCalls`, surveys
    // the code first, sets the delay-load code aside and queues code whose address is taken;
    // without, follows only what is queued (no callee).
    Analyser(const Program& program, InstructionSet& isa, std::uint64_t budget, bool followCalls);

    // Queues the function at `entry` once, unless it is delay-load code.
    void Queue(std::uint64_t entry);
    // Marks the function at `entry` as one that code not seen may call.
    void CalledFromElsewhere(std::uint64_t entry) { calledFromElsewhere_.insert(entry); }
    // Follows what is queued, in rounds, until what globals hold settles (or the budget or
    // the rounds run out), and returns what was found. Call once.
    Facts Run();

    // --- Events: what the solver reports ------------------------------------------------------

    Value ReadGlobal(std::uint64_t address, int bytes) override;
    void WriteGlobal(std::uint64_t instruction, std::uint64_t address, int bytes, const Value& value) override;
    Value Address(std::uint64_t number, int bits) override;
    void Escape(std::uint64_t instruction, const Value& value, const char* how) override;
    CallOutcome Call(std::uint64_t instruction, const Value& callee, const ArgumentReader& arguments, std::uint32_t placed,
                     bool tail) override;
    bool IsStub(std::uint64_t target) override { return StubImport(target).has_value(); }
    void Compare(std::uint64_t instruction, const Value& a, const Value& b) override {
        facts_.compares[instruction] = {a, b};
    }
    void Returns(std::uint64_t instruction, const Value& value) override {
        Escape(instruction, value, "returned by its function, to callers not followed");
    }
    GuardSlot GuardSlotAt(std::uint64_t address) override;

private:
    // The rounds (analyser_rounds.cpp).
    const FunctionGraph& GraphOf(std::uint64_t entry);
    int ReturnPopsOf(std::uint64_t entry);
    bool StartsFunction(std::uint64_t address);
    bool NeverReturns(const Decoded& call);
    void Follow(std::uint64_t entry);
    bool EnterFromCodeBetween();
    void MarkHandledFunctions();

    // Calls and what leaves the followed code (analyser_calls.cpp).
    void AccountForLoadStringsPassedToCode();
    bool IsLoadStringsReference(const Value& value) const;
    std::optional<Imported> StubImport(std::uint64_t address);

    // Globals (analyser_globals.cpp).
    void AccountForStoredLoadStrings();
    std::map<std::uint64_t, Value> GlobalsHoldingFunctions() const;
    bool SurveyedAsOnlyWrittenHere(std::uint64_t address) const;

    // The linker's delay-load code (analyser_delay_load.cpp).
    void MarkDelayLoadCode();
    bool InDelayLoadCode(std::uint64_t address) const;

    const Program& program_;
    InstructionSet& isa_;
    bool followCalls_;
    CodeSurvey survey_;
    // A function's own arguments that it uses where the analysis must see them, by function.
    std::map<std::uint64_t, std::set<int>> argumentUses_;
    struct PassedToCode {
        std::uint64_t instruction = 0;
        std::uint64_t callee = 0;
        int index = 0;
    };
    std::vector<PassedToCode> passedToCode_;  // LoadStrings' address passed to followed code
    struct PassOn {
        std::uint64_t caller = 0;
        int callerIndex = 0;
        std::uint64_t callee = 0;
        int calleeIndex = 0;
    };
    std::vector<PassOn> passesOn_;  // a function's argument passed on to followed code
    std::map<std::uint64_t, std::string> codeBetweenUnresolved_;  // from the last sweep between functions
    std::set<std::uint64_t> delayLoadCode_;       // its entries
    std::map<std::uint64_t, std::uint64_t> delayLoadSpans_;  // its blocks: start -> end
    Budget budget_;
    Facts facts_;
    std::set<std::uint64_t> loadStringsSlots_;
    std::map<std::uint64_t, FunctionGraph> graphs_;
    std::map<std::uint64_t, int> returnPops_;  // by function, with what the functions it falls into remove
    std::vector<std::uint64_t> order_;
    std::set<std::uint64_t> queued_;
    std::set<std::uint64_t> calledFromElsewhere_;
    std::map<std::uint64_t, std::optional<Imported>> stubs_;
    std::map<std::uint64_t, Value> knownGlobals_;
    std::map<std::uint64_t, GuardSlot> guardSlots_;  // the load configuration's slots, once judged
    std::uint64_t current_ = 0;
};

}  // namespace quorlinde::analysis
