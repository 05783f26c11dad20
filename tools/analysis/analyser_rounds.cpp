// The rounds of one run: functions followed in the order they were queued, then what globals
// hold and the code between the followed functions, again until both settle.
#include "tools/analysis/analyser.h"

#include "tools/analysis/dataflow.h"

#include <algorithm>
#include <utility>

namespace quorlinde::analysis {
namespace {

// Rounds of following every function: each may learn globals that hold functions, and code
// between the followed functions that enters them.
constexpr int MostRounds = 6;

}  // namespace

Analyser::Analyser(const Program& program, InstructionSet& isa, std::uint64_t budget, bool followCalls)
    : program_(program), isa_(isa), followCalls_(followCalls) {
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

void Analyser::Queue(std::uint64_t entry) {
    if (!InDelayLoadCode(entry) && queued_.insert(entry).second) order_.push_back(entry);
}

Facts Analyser::Run() {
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

const FunctionGraph& Analyser::GraphOf(std::uint64_t entry) {
    auto graph = graphs_.find(entry);
    if (graph == graphs_.end()) {
        graph = graphs_
                    .emplace(entry, BuildFunctionGraph(
                                        isa_, entry, [this](std::uint64_t target) { return IsStub(target); },
                                        [this](std::uint64_t address) { return StartsFunction(address); },
                                        [this](const Decoded& call) { return NeverReturns(call); }, budget_))
                    .first;
        // The code a path falls into is entered there with whatever state the path leaves.
        for (const std::uint64_t start : graph->second.fallsInto) {
            if (InDelayLoadCode(start)) continue;
            CalledFromElsewhere(start);
            Queue(start);
        }
    }
    return graph->second;
}

// Whether a function the graphs end at starts at `address`: one the program's own account
// names (an address taken, even one in debug information, may lie inside a function, and is
// followed from there anyway). The linker's stub of an import is no such function: a path
// that runs into it calls the import, as the graph follows it.
bool Analyser::StartsFunction(std::uint64_t address) {
    return survey_.functionStarts.count(address) != 0 && !IsStub(address);
}

// Whether the call `call` calls an import documented never to return, through its slot or
// the linker's stub for it.
bool Analyser::NeverReturns(const Decoded& call) {
    const std::optional<Imported> imported =
        call.through ? program_.ImportAt(*call.through) : call.target ? StubImport(*call.target) : std::nullopt;
    return imported == Imported::NeverReturns;
}

// What the returns of the function at `entry` remove, with those of every function a path of
// it falls into (whose returns are then its own). A cycle of such functions is not settled
// here: unknown.
int Analyser::ReturnPopsOf(std::uint64_t entry) {
    if (const auto known = returnPops_.find(entry); known != returnPops_.end()) return known->second;
    constexpr int InProgress = -3;
    std::vector<std::uint64_t> pending{entry};
    while (!pending.empty()) {
        const std::uint64_t at = pending.back();
        const auto [place, fresh] = returnPops_.try_emplace(at, InProgress);
        if (!fresh && place->second != InProgress) {
            pending.pop_back();
            continue;
        }
        const FunctionGraph& graph = GraphOf(at);
        int pops = graph.returnPops;
        bool ready = true;
        for (const std::uint64_t next : graph.fallsInto) {
            const auto found = returnPops_.find(next);
            if (found == returnPops_.end()) {
                pending.push_back(next);
                ready = false;
            } else {
                pops = JoinReturnPops(pops, found->second == InProgress ? -2 : found->second);
            }
        }
        if (ready || !fresh) {
            // Seen again with its successors settled (or on a cycle, unknown): settle it.
            returnPops_[at] = pops;
            pending.pop_back();
        }
    }
    return returnPops_.at(entry);
}

void Analyser::Follow(std::uint64_t entry) {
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

// Sweeps the code between followed functions: code it enters is followed as an entry
// that any state may reach, and its references to LoadStrings are unresolved (kept for
// the end of the run). Returns whether anything was entered anew.
bool Analyser::EnterFromCodeBetween() {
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
void Analyser::MarkHandledFunctions() {
    for (const auto& [start, end] : program_.HandledCode()) {
        for (auto block = facts_.followed.lower_bound(start); block != facts_.followed.end() && block->first < end; ++block) {
            for (const std::uint64_t function : block->second.functions) {
                facts_.incomplete.try_emplace(function, "exception handlers cover its code at " +
                                                            Hex(block->first));
            }
        }
    }
}

}  // namespace quorlinde::analysis
