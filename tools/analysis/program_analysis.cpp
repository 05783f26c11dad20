#include "tools/analysis/program_analysis.h"

#include "tools/analysis/code_survey.h"
#include "tools/analysis/dataflow.h"
#include "tools/analysis/function_graph.h"
#include "tools/analysis/imported_calls.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quorlinde::analysis {
namespace {

// Rounds of following every function: each may learn globals that hold functions, and code
// between the followed functions that enters them.
constexpr int MostRounds = 6;

class Analyser final : public Events {
public:
    Analyser(const Program& program, InstructionSet& isa, std::uint64_t budget, bool followCalls)
        : program_(program), isa_(isa), followCalls_(followCalls), namesQuorlinde_(program.NamesQuorlinde()) {
        budget_.left = budget;
        for (const std::uint64_t slot : program.LoadStringsSlots()) loadStringsSlots_.insert(slot);
        if (followCalls_) {
            survey_ = SurveyCode(program, isa, budget_.left);
            MarkDelayLoadCode();
            // Code whose address is taken anywhere may be entered from anywhere.
            for (const auto& [address, where] : survey_.takenCode) {
                CalledFromElsewhere(address);
                Queue(address);
            }
        }
    }

    void Queue(std::uint64_t entry) {
        if (!InDelayLoadCode(entry) && queued_.insert(entry).second) order_.push_back(entry);
    }

    Facts Run() {
        // Each round follows what is new; what globals hold changing means following all again.
        std::size_t followed = 0;
        bool changedGlobals = true;
        for (int round = 0; round < MostRounds && !budget_.exhausted; ++round) {
            if (changedGlobals) {
                facts_ = Facts{};
                argumentUses_.clear();
                passedToCode_.clear();
                passesOn_.clear();
                followed = 0;
            }
            for (; followed < order_.size() && !budget_.exhausted; ++followed) Follow(order_[followed]);
            facts_.calledFromElsewhere = calledFromElsewhere_;
            const std::map<std::uint64_t, Value> held = GlobalsHoldingFunctions();
            changedGlobals = held != knownGlobals_;
            knownGlobals_ = held;
            const bool entered = followCalls_ && EnterFromCodeBetween();
            if (!changedGlobals && !entered) break;
            if (round + 1 == MostRounds) facts_.stoppedAtBudget = true;  // not settled: vouch for nothing
        }
        for (const auto& [address, reason] : codeBetweenUnresolved_) facts_.unresolved.try_emplace(address, reason);
        AccountForLoadStringsPassedToCode();
        if (followCalls_) {
            AccountForStoredLoadStrings();
            MarkHandledFunctions();
        }
        for (const std::uint64_t where : survey_.loadStringsInData) {
            facts_.unresolved[where] = "LoadStrings' address is held in data, where the analysis does not follow it";
        }
        facts_.stoppedAtBudget = facts_.stoppedAtBudget || budget_.exhausted || survey_.stoppedAtBudget;
        facts_.survey = std::move(survey_);
        return std::move(facts_);
    }

    void CalledFromElsewhere(std::uint64_t entry) { calledFromElsewhere_.insert(entry); }

    // --- Events -----------------------------------------------------------------------------

    Value ReadGlobal(std::uint64_t address, int bytes) override {
        const int pointerBytes = program_.PointerBits() / 8;
        if (bytes == pointerBytes) {
            if (const std::optional<Imported> imported = program_.ImportAt(address)) return Value::ImportOf(*imported);
            if (const auto known = knownGlobals_.find(address); known != knownGlobals_.end()) return known->second;
        }
        return Value::Of(ValueKind::GlobalValue, address, bytes * 8);
    }

    void WriteGlobal(std::uint64_t instruction, std::uint64_t address, int bytes, const Value& value) override {
        facts_.globalWrites[instruction] = {address, bytes, value};
        if (value.kind == ValueKind::Argument) argumentUses_[current_].insert(static_cast<int>(value.number));
    }

    Value Address(std::uint64_t number, int bits) override {
        number &= LowBits(bits);
        if (bits >= program_.PointerBits()) {
            if (const std::optional<Imported> imported = StubImport(number)) return Value::ImportOf(*imported);
            if (followCalls_ && program_.IsCode(number) && queued_.count(number) == 0) {
                CalledFromElsewhere(number);
                Queue(number);
            }
        }
        return Value::Constant(number, bits);
    }

    void Escape(std::uint64_t instruction, const Value& value, const char* how) override {
        if (IsLoadStringsReference(value)) facts_.unresolved[instruction] = std::string("LoadStrings' address is ") + how;
        if (value.kind == ValueKind::Argument) argumentUses_[current_].insert(static_cast<int>(value.number));
    }

    CallOutcome Call(std::uint64_t instruction, const Value& callee, const ArgumentReader& arguments, std::uint32_t placed,
                     bool tail) override;

    bool IsStub(std::uint64_t target) override { return StubImport(target).has_value(); }

    void Compare(std::uint64_t instruction, const Value& a, const Value& b) override {
        facts_.compares[instruction] = {a, b};
    }

    void Returns(std::uint64_t instruction, const Value& value) override {
        Escape(instruction, value, "returned by its function, to callers not followed");
    }

private:
    // The linker's delay-load code is the loader's part of a delay-loaded call: each thunk a
    // delay-load slot first holds, the code it jumps to and the helper that code calls, which
    // loads the DLL, stores the function in the slot and jumps there. The slot stands for the
    // function; that code is not followed as the program's own.
    void MarkDelayLoadCode() {
        // The thunks, and the code that passes a descriptor to the helper.
        std::vector<std::uint64_t> thunks = program_.DelayLoadThunks();
        thunks.insert(thunks.end(), survey_.delayLoadDescriptorUsers.begin(), survey_.delayLoadDescriptorUsers.end());
        for (const std::uint64_t thunk : thunks) {
            if (!program_.IsCode(thunk)) continue;
            std::vector<std::uint64_t> starts{thunk};
            // The thunk (with the code it jumps to), then the helper it calls.
            for (int depth = 0; depth < 2; ++depth) {
                std::vector<std::uint64_t> called;
                for (const std::uint64_t start : starts) {
                    Budget budget;
                    budget.left = std::uint64_t{1} << 16;
                    const FunctionGraph graph =
                        BuildFunctionGraph(isa_, start, [this](std::uint64_t target) { return IsStub(target); }, budget);
                    delayLoadCode_.insert(start);
                    for (const auto& [blockStart, block] : graph.blocks) delayLoadSpans_[blockStart] = block.end;
                    called.insert(called.end(), graph.callTargets.begin(), graph.callTargets.end());
                }
                starts = std::move(called);
            }
            delayLoadCode_.insert(starts.begin(), starts.end());
        }
    }

    bool InDelayLoadCode(std::uint64_t address) const {
        const auto span = delayLoadSpans_.upper_bound(address);
        return delayLoadCode_.count(address) != 0 || (span != delayLoadSpans_.begin() && address < std::prev(span)->second);
    }

    // Sweeps the code between followed functions: code it enters is followed as an entry
    // that any state may reach, and its references to LoadStrings are unresolved (kept for
    // the end of the run). Returns whether anything was entered anew.
    bool EnterFromCodeBetween() {
        std::set<std::uint64_t> loadStrings = loadStringsSlots_;
        for (const auto& [address, value] : knownGlobals_) {
            if (value.IsLoadStrings()) loadStrings.insert(address);
        }
        std::uint64_t budget = budget_.left;
        const CodeBetween between = SweepCodeBetween(program_, isa_, facts_, loadStrings, budget);
        if (between.stoppedAtBudget) facts_.stoppedAtBudget = true;
        // Kept apart until the end: code followed in a later round is no longer between.
        codeBetweenUnresolved_.clear();
        for (const auto& [address, reason] : between.unresolved) {
            if (!InDelayLoadCode(address)) codeBetweenUnresolved_.emplace(address, reason);
        }
        bool fresh = false;
        for (const std::uint64_t entry : between.entered) {
            if (InDelayLoadCode(entry)) continue;
            fresh = calledFromElsewhere_.insert(entry).second || fresh;
            Queue(entry);
        }
        facts_.calledFromElsewhere = calledFromElsewhere_;
        return fresh;
    }

    // Functions with exception or termination handlers: the handlers run code the graph does
    // not hold, and control may go on from where they say.
    void MarkHandledFunctions() {
        for (const auto& [start, end] : program_.HandledCode()) {
            for (auto block = facts_.followed.lower_bound(start); block != facts_.followed.end() && block->first < end; ++block) {
                for (const std::uint64_t function : block->second.functions) {
                    facts_.incomplete.try_emplace(function, "exception handlers cover its code at " +
                                                                Hex(block->first));
                }
            }
        }
    }

    // LoadStrings' address passed to a function the analysis follows is a use the analysis
    // cannot resolve where that function (or one it passes the argument on to) uses it: calls
    // it, stores it, returns it or passes it to code not followed.
    void AccountForLoadStringsPassedToCode() {
        bool grew = true;
        for (int pass = 0; grew && pass < 64; ++pass) {
            grew = false;
            for (const PassOn& on : passesOn_) {
                const auto uses = argumentUses_.find(on.callee);
                if (uses != argumentUses_.end() && uses->second.count(on.calleeIndex) != 0) {
                    grew = argumentUses_[on.caller].insert(on.callerIndex).second || grew;
                }
            }
        }
        for (const PassedToCode& passed : passedToCode_) {
            const auto uses = argumentUses_.find(passed.callee);
            const bool used = grew || (uses != argumentUses_.end() && uses->second.count(passed.index) != 0) ||
                              facts_.incomplete.count(passed.callee) != 0;
            if (used) {
                facts_.unresolved[passed.instruction] =
                    "LoadStrings' address is passed to the function at " + Hex(passed.callee) +
                    ", which uses it";
            }
        }
    }

    // LoadStrings' address stored in a global is followed only where every write of that
    // global stores it, no other code writes it and no pointer may reach it; anywhere else it
    // is a use the analysis cannot resolve.
    void AccountForStoredLoadStrings() {
        for (const auto& [instruction, write] : facts_.globalWrites) {
            if (!write.value.IsLoadStrings()) continue;
            const auto held = knownGlobals_.find(write.address);
            if (held == knownGlobals_.end() || held->second != write.value) {
                facts_.unresolved[instruction] = "LoadStrings' address is stored in the global at " + Hex(write.address) +
                                                 ", which also holds other values or is written or reached elsewhere";
            }
        }
    }

    // How many arguments `callee` takes: a followed import's own count, else as many as are
    // recorded.
    static int ArgumentsTaken(const Value& callee) {
        if (callee.IsLoadStrings()) return 4;
        if (callee.kind != ValueKind::Import) return RecordedArguments;
        switch (static_cast<Imported>(callee.number)) {
            case Imported::LoadStrings: return 4;
            case Imported::GetProcAddress: return 2;
            case Imported::LoadLibraryExA:
            case Imported::LoadLibraryExW: return 3;
            case Imported::LoadLibraryA:
            case Imported::LoadLibraryW:
            case Imported::GetModuleHandleA:
            case Imported::GetModuleHandleW: return 1;
            case Imported::Other: break;
        }
        return RecordedArguments;
    }

    static std::string WhyMaybeLoadStrings(const Value& callee) {
        switch (static_cast<MaybeLoadStringsReason>(callee.number)) {
            case MaybeLoadStringsReason::UnknownModule:
                return "calls LoadStrings from GetProcAddress on a module not shown to be Quorlinde.dll";
            case MaybeLoadStringsReason::UnknownName:
                return "calls what GetProcAddress gives for a name not known here, on a module that may be Quorlinde.dll";
            case MaybeLoadStringsReason::Joined: break;
        }
        return "calls what is LoadStrings on one path here and something else on another";
    }

    bool IsLoadStringsReference(const Value& value) const {
        return value.IsLoadStrings() ||
               ((value.kind == ValueKind::Constant || value.kind == ValueKind::GlobalAddress) &&
                loadStringsSlots_.count(value.number) != 0);
    }

    std::optional<Imported> StubImport(std::uint64_t address) {
        const auto cached = stubs_.find(address);
        if (cached != stubs_.end()) return cached->second;
        std::optional<Imported> imported;
        if (program_.IsCode(address)) {
            if (const std::optional<std::uint64_t> slot = isa_.StubSlot(address)) imported = program_.ImportAt(*slot);
        }
        stubs_[address] = imported;
        return imported;
    }

    const FunctionGraph& GraphOf(std::uint64_t entry) {
        auto graph = graphs_.find(entry);
        if (graph == graphs_.end()) {
            graph = graphs_.emplace(entry, BuildFunctionGraph(isa_, entry, [this](std::uint64_t target) { return IsStub(target); },
                                                              budget_))
                        .first;
        }
        return graph->second;
    }

    void Follow(std::uint64_t entry) {
        const FunctionGraph& graph = GraphOf(entry);
        if (graph.stoppedAtBudget) facts_.stoppedAtBudget = true;
        if (followCalls_) {
            for (const std::uint64_t target : graph.callTargets) {
                if (!IsStub(target)) Queue(target);
            }
        }
        current_ = entry;
        if (!SolveFunction(isa_, graph, *this, budget_)) facts_.stoppedAtBudget = true;
        for (const auto& [start, block] : graph.blocks) {
            Facts::FollowedBlock& followed = facts_.followed[start];
            followed.end = std::max(followed.end, block.end);
            followed.functions.push_back(entry);
        }
    }

    // Globals that every write in the code sets to one imported function or module handle.
    std::map<std::uint64_t, Value> GlobalsHoldingFunctions() const {
        std::map<std::uint64_t, std::optional<Value>> joined;
        for (const auto& [instruction, write] : facts_.globalWrites) {
            const auto [entry, first] = joined.try_emplace(write.address, write.value);
            if (!first && entry->second) entry->second = Join(*entry->second, write.value);
        }
        std::map<std::uint64_t, Value> held;
        for (const auto& [address, value] : joined) {
            if (value && (value->kind == ValueKind::Import || value->kind == ValueKind::Module ||
                          value->kind == ValueKind::MaybeLoadStrings) &&
                SurveyedAsOnlyWrittenHere(address)) {
                held[address] = *value;
            }
        }
        return held;
    }

    // Whether no pointer may reach the global at `address` and no write the analysis did not
    // follow stores there.
    bool SurveyedAsOnlyWrittenHere(std::uint64_t address) const {
        return WhyGlobalMayChangeUnseen(program_, survey_, facts_, address, program_.PointerBits() / 8).empty();
    }

    const Program& program_;
    InstructionSet& isa_;
    bool followCalls_;
    bool namesQuorlinde_;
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
    std::vector<std::uint64_t> order_;
    std::set<std::uint64_t> queued_;
    std::set<std::uint64_t> calledFromElsewhere_;
    std::map<std::uint64_t, std::optional<Imported>> stubs_;
    std::map<std::uint64_t, Value> knownGlobals_;
    std::uint64_t current_ = 0;
};

Events::CallOutcome Analyser::Call(std::uint64_t instruction, const Value& callee, const ArgumentReader& arguments,
                                   std::uint32_t placed, bool tail) {
    const bool code = callee.kind == ValueKind::Constant && program_.IsCode(callee.number);
    for (int k = 0; k < ArgumentsTaken(callee); ++k) {
        if (!((placed >> k) & 1)) continue;
        const Value argument = arguments(k);
        if (!code) {
            Escape(instruction, argument, "passed to a call as an argument");
        } else if (IsLoadStringsReference(argument)) {
            // Passed to code the analysis follows: a use only where that code uses it.
            passedToCode_.push_back({instruction, callee.number, k});
        } else if (argument.kind == ValueKind::Argument) {
            passesOn_.push_back({current_, static_cast<int>(argument.number), callee.number, k});
        }
    }
    if (callee.kind == ValueKind::Argument) argumentUses_[current_].insert(static_cast<int>(callee.number));
    if (callee.kind == ValueKind::Constant && !tail) {
        // A direct call of code: the callee's own arguments are recorded for tokens passed on.
        Facts::DirectCall call;
        call.callee = callee.number;
        for (int k = 0; k < RecordedArguments; ++k) call.arguments[static_cast<std::size_t>(k)] = arguments(k);
        facts_.directCalls[{instruction, current_}] = call;
        // A function that never returns removes nothing; one whose returns differ, unknown.
        const int returnPops = GraphOf(callee.number).returnPops;
        return {Value{}, returnPops >= 0 ? std::optional<int>(returnPops) : returnPops == -1 ? std::optional<int>(0) : std::nullopt, std::nullopt};
    }
    if (callee.IsLoadStrings()) {
        if (callee.kind == ValueKind::MaybeLoadStrings) {
            facts_.unresolved[instruction] = WhyMaybeLoadStrings(callee);
        } else {
            facts_.uses[instruction][current_] = {arguments(LoadStringsTokenArgument), tail};
        }
        return {Value{}, std::nullopt, LoadStringsArguments};
    }
    if (callee.kind == ValueKind::Import) {
        const ImportedCall call = FollowImportedCall(program_, static_cast<Imported>(callee.number), arguments, namesQuorlinde_);
        // A tail call's result is what the function returns.
        if (tail) Returns(instruction, call.result);
        facts_.loadsAtRunTime = facts_.loadsAtRunTime || call.result.Is(Imported::LoadStrings) ||
                                (call.result.kind == ValueKind::MaybeLoadStrings &&
                                 call.result.number == static_cast<std::uint64_t>(MaybeLoadStringsReason::UnknownModule));
        return {call.result, std::nullopt, call.arguments};
    }
    if (tail && !(callee.kind == ValueKind::Constant && program_.IsCode(callee.number)) &&
        facts_.incomplete.count(current_) == 0) {
        // An indirect jump whose targets are not known: a jump table whose bound is not
        // proven, or a tail call through a pointer.
        facts_.incomplete.emplace(current_, "an indirect jump at " + Hex(instruction) +
                                                " goes where the analysis does not know");
    }
    return {};
}

}  // namespace

Facts AnalyseProgram(const Program& program, InstructionSet& isa, std::uint64_t budget) {
    Analyser analyser(program, isa, budget, true);
    for (const std::uint64_t start : program.EntryPoints()) {
        analyser.CalledFromElsewhere(start);
        analyser.Queue(start);
    }
    for (const std::uint64_t start : program.FunctionTable()) analyser.Queue(start);
    return analyser.Run();
}

Facts AnalyseFunction(const Program& program, InstructionSet& isa, std::uint64_t entry, std::uint64_t budget) {
    Analyser analyser(program, isa, budget, false);
    analyser.Queue(entry);
    return analyser.Run();
}

}  // namespace quorlinde::analysis
