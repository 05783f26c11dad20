#include "tools/analysis/program_analysis.h"

#include "tools/analysis/dataflow.h"
#include "tools/analysis/function_graph.h"
#include "tools/analysis/imported_calls.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quorlinde::analysis {
namespace {

constexpr int MostRounds = 3;

class Analyser final : public Events {
public:
    Analyser(const Program& program, InstructionSet& isa, std::uint64_t budget, bool followCalls)
        : program_(program), isa_(isa), followCalls_(followCalls) {
        budget_.left = budget;
        for (const std::uint64_t slot : program.LoadStringsSlots()) loadStringsSlots_.insert(slot);
    }

    void Queue(std::uint64_t entry) {
        if (queued_.insert(entry).second) order_.push_back(entry);
    }

    Facts Run() {
        for (int round = 0; round < MostRounds; ++round) {
            facts_ = Facts{};
            for (std::size_t i = 0; i < order_.size() && !budget_.exhausted; ++i) Follow(order_[i]);
            facts_.calledFromElsewhere = calledFromElsewhere_;
            const std::map<std::uint64_t, Value> held = GlobalsHoldingFunctions();
            if (held == knownGlobals_ || budget_.exhausted) break;
            knownGlobals_ = held;
        }
        facts_.stoppedAtBudget = facts_.stoppedAtBudget || budget_.exhausted;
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
        for (const auto& [start, block] : graph.blocks) facts_.followed[start] = block.end;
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
                          value->kind == ValueKind::LoadStringsOfUnknownModule)) {
                held[address] = *value;
            }
        }
        return held;
    }

    const Program& program_;
    InstructionSet& isa_;
    bool followCalls_;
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
    for (int k = 0; k < 4; ++k) {
        if ((placed >> k) & 1) Escape(instruction, arguments(k), "passed to a call as an argument");
    }
    if (callee.kind == ValueKind::Constant && !tail) {
        // A direct call of code: the callee's own arguments are recorded for tokens passed on.
        Facts::DirectCall call;
        call.callee = callee.number;
        for (int k = 0; k < RecordedArguments; ++k) call.arguments[static_cast<std::size_t>(k)] = arguments(k);
        facts_.directCalls[{instruction, current_}] = call;
        // A function that never returns removes nothing; one whose returns differ, unknown.
        const int returnPops = GraphOf(callee.number).returnPops;
        return {Value{}, returnPops >= 0 ? std::optional<int>(returnPops) : returnPops == -1 ? std::optional<int>(0) : std::nullopt};
    }
    if (callee.IsLoadStrings()) {
        if (callee.kind == ValueKind::LoadStringsOfUnknownModule) {
            facts_.unresolved[instruction] =
                "calls LoadStrings from GetProcAddress on a module not shown to be Quorlinde.dll";
        } else {
            facts_.uses[instruction][current_] = {arguments(3), tail};
        }
        return {Value{}, 16};
    }
    if (callee.kind == ValueKind::Import) {
        const ImportedCall call = FollowImportedCall(program_, static_cast<Imported>(callee.number), arguments);
        facts_.loadsAtRunTime = facts_.loadsAtRunTime || call.result.IsLoadStrings();
        return {call.result, call.poppedBytes};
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
