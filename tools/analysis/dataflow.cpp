#include "tools/analysis/dataflow.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace quorlinde::analysis {
namespace {

// Instructions followed in one function, counting every time a block is followed again.
constexpr std::uint64_t MostStepsPerFunction = std::uint64_t{1} << 20;

// The path runs on into the function at `start`, whose own graph follows what comes next: what
// the state holds there leaves what this function's graph follows.
void LeaveIntoNextFunction(std::uint64_t start, const State& state, Events& events) {
    static constexpr const char* How = "held where its path runs on into the function at the next address";
    for (const Value& value : state.registers) events.Escape(start, value, How);
    for (const StackSlot& slot : state.stack) events.Escape(start, slot.value, How);
}

}  // namespace

bool SolveFunction(InstructionSet& isa, const FunctionGraph& graph, Events& events, Budget& budget) {
    if (graph.blocks.count(graph.entry) == 0) return true;
    std::unordered_map<std::uint64_t, State> entryStates;
    entryStates[graph.entry] = isa.EntryState();
    std::set<std::uint64_t> worklist{graph.entry};
    std::uint64_t steps = 0;
    while (!worklist.empty()) {
        const std::uint64_t start = *worklist.begin();
        worklist.erase(worklist.begin());
        const Block& block = graph.blocks.at(start);
        State state = entryStates[start];
        Flow last = Flow::Stop;
        for (std::uint64_t at = block.start; at < block.end;) {
            if (++steps > MostStepsPerFunction || !budget.Take()) return false;
            Decoded decoded;
            if (!isa.Decode(at, decoded)) break;
            last = decoded.flow;
            // A jump through a table read goes to its targets (the block's successors) and
            // changes nothing else.
            if (graph.jumpTables.count(at) == 0) isa.Transfer(decoded, state, events);
            at += decoded.size;
        }
        if ((last == Flow::Next || last == Flow::Call || last == Flow::Branch) &&
            std::binary_search(graph.fallsInto.begin(), graph.fallsInto.end(), block.end)) {
            LeaveIntoNextFunction(block.end, state, events);
        }
        for (const std::uint64_t successor : block.successors) {
            if (JoinInto(entryStates[successor], state)) worklist.insert(successor);
        }
    }
    return true;
}

}  // namespace quorlinde::analysis
