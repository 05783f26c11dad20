#include "tools/analysis/function_graph.h"

#include <set>

namespace quorlinde::analysis {
namespace {

// The most instructions one function may hold; beyond, the rest is not followed.
constexpr std::size_t MostInstructionsPerFunction = std::size_t{1} << 18;

struct Seen {
    std::uint32_t size;
    Flow flow;
    std::optional<std::uint64_t> target;
};

}  // namespace

FunctionGraph BuildFunctionGraph(InstructionSet& isa, std::uint64_t entry,
                                 const std::function<bool(std::uint64_t)>& leaves, Budget& budget) {
    FunctionGraph graph;
    graph.entry = entry;
    std::map<std::uint64_t, Seen> seen;
    std::set<std::uint64_t> leaders{entry};
    std::vector<std::uint64_t> pending{entry};
    // First every reachable instruction, and where blocks begin.
    while (!pending.empty()) {
        std::uint64_t at = pending.back();
        pending.pop_back();
        while (seen.count(at) == 0) {
            if (seen.size() >= MostInstructionsPerFunction || !budget.Take()) {
                graph.stoppedAtBudget = true;
                break;
            }
            Decoded decoded;
            if (!isa.Decode(at, decoded)) break;
            seen[at] = {decoded.size, decoded.flow, decoded.target};
            const std::uint64_t next = at + decoded.size;
            if (decoded.flow == Flow::Return) {
                if (graph.returnPops == -1 || graph.returnPops == decoded.returnPops) {
                    graph.returnPops = decoded.returnPops;
                } else {
                    graph.returnPops = -2;
                }
            }
            if (decoded.flow == Flow::Call && decoded.target) graph.callTargets.push_back(*decoded.target);
            if ((decoded.flow == Flow::Branch || decoded.flow == Flow::Jump) && decoded.target &&
                !(decoded.flow == Flow::Jump && leaves(*decoded.target))) {
                leaders.insert(*decoded.target);
                pending.push_back(*decoded.target);
            }
            if (decoded.flow == Flow::Branch) leaders.insert(next);
            if (decoded.flow != Flow::Next && decoded.flow != Flow::Call && decoded.flow != Flow::Branch) break;
            at = next;
        }
    }
    // Then the blocks: from each leader to the next leader or the end of its path.
    for (const std::uint64_t start : leaders) {
        if (seen.count(start) == 0) continue;
        Block block;
        block.start = start;
        std::uint64_t at = start;
        while (true) {
            const Seen& instruction = seen.at(at);
            const std::uint64_t next = at + instruction.size;
            block.end = next;
            const bool falls = instruction.flow == Flow::Next || instruction.flow == Flow::Call || instruction.flow == Flow::Branch;
            if ((instruction.flow == Flow::Branch || instruction.flow == Flow::Jump) && instruction.target &&
                seen.count(*instruction.target) != 0) {
                block.successors.push_back(*instruction.target);
            }
            if (!falls || seen.count(next) == 0) break;
            if (leaders.count(next) != 0) {
                block.successors.push_back(next);
                break;
            }
            at = next;
        }
        graph.blocks[start] = std::move(block);
    }
    for (auto& [start, block] : graph.blocks) {
        for (const std::uint64_t successor : block.successors) graph.blocks[successor].predecessors.push_back(start);
    }
    return graph;
}

}  // namespace quorlinde::analysis
