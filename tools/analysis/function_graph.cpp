#include "tools/analysis/function_graph.h"

#include <algorithm>
#include <set>
#include <vector>

namespace quorlinde::analysis {

int JoinReturnPops(int known, int pops) { return known == -1 || known == pops ? pops : known == -2 || pops == -1 ? known : -2; }

namespace {

// The most instructions one function may hold; beyond, the rest is not followed.
constexpr std::size_t MostInstructionsPerFunction = std::size_t{1} << 18;

struct Seen {
    std::uint32_t size;
    Flow flow;
    std::optional<std::uint64_t> target;
    bool neverReturns = false;  // a call that ends its path
};

// The instructions of one straight path kept for reading a jump table: enough for its check
// and the computation of its target.
constexpr std::size_t RunKept = 24;

// What one decoded instruction at `at` (the last of `run`) adds to `graph`: its return, the
// function it calls, the leaders its branch, jump or jump table begins (also queued on
// `pending`), and the block its branch falls into. Reads a jump table through `isa` unless
// `refused` holds it.
void NoteInstruction(InstructionSet& isa, std::uint64_t at, const Decoded& decoded, const std::vector<std::uint64_t>& run,
                     const std::function<bool(std::uint64_t)>& leaves, const std::set<std::uint64_t>& refused,
                     FunctionGraph& graph, std::set<std::uint64_t>& leaders, std::vector<std::uint64_t>& pending) {
    if (decoded.flow == Flow::Return) graph.returnPops = JoinReturnPops(graph.returnPops, decoded.returnPops);
    if (decoded.flow == Flow::Call && decoded.target) graph.callTargets.push_back(*decoded.target);
    if ((decoded.flow == Flow::Branch || decoded.flow == Flow::Jump) && decoded.target &&
        !(decoded.flow == Flow::Jump && leaves(*decoded.target))) {
        leaders.insert(*decoded.target);
        pending.push_back(*decoded.target);
    }
    if (decoded.flow == Flow::IndirectJump && refused.count(at) == 0) {
        if (std::optional<JumpTable> table = isa.ResolveJumpTable(run)) {
            for (const std::uint64_t target : table->targets) {
                leaders.insert(target);
                pending.push_back(target);
            }
            graph.jumpTables[at] = std::move(*table);
        }
    }
    if (decoded.flow == Flow::Branch) leaders.insert(at + decoded.size);
}

// The predicates a graph is built with: which jumps leave the function, where the other
// functions it may run on into start, and which calls never return.
struct Edges {
    const std::function<bool(std::uint64_t)>& leaves;
    const std::function<bool(std::uint64_t)>& startsFunction;
    const std::function<bool(const Decoded&)>& neverReturns;
};

// Every instruction reachable from `graph.entry`, into `seen`, and where blocks begin, into
// `leaders`; with the jump tables at the addresses in `refused` left unread. Decodes each
// instruction once, within `budget`.
void FindInstructions(InstructionSet& isa, const Edges& edges, Budget& budget, const std::set<std::uint64_t>& refused,
                      FunctionGraph& graph, std::map<std::uint64_t, Seen>& seen, std::set<std::uint64_t>& leaders) {
    std::vector<std::uint64_t> pending{graph.entry};
    while (!pending.empty()) {
        std::uint64_t at = pending.back();
        pending.pop_back();
        std::vector<std::uint64_t> run;
        for (bool fell = false; seen.count(at) == 0; fell = true) {
            if (fell && at != graph.entry && edges.startsFunction(at)) {
                graph.fallsInto.push_back(at);
                break;
            }
            if (seen.size() >= MostInstructionsPerFunction || !budget.Take()) {
                graph.stoppedAtBudget = true;
                break;
            }
            Decoded decoded;
            if (!isa.Decode(at, decoded)) break;
            const bool neverReturns = decoded.flow == Flow::Call && edges.neverReturns(decoded);
            seen[at] = {decoded.size, decoded.flow, decoded.target, neverReturns};
            if (run.size() == RunKept) run.erase(run.begin());
            run.push_back(at);
            NoteInstruction(isa, at, decoded, run, edges.leaves, refused, graph, leaders, pending);
            if (decoded.flow != Flow::Next && decoded.flow != Flow::Call && decoded.flow != Flow::Branch) break;
            if (neverReturns) break;
            at += decoded.size;
        }
    }
}

// The block from the leader `start` to the next leader or the end of its path, with its
// successors among the instructions `seen`.
Block BlockFrom(std::uint64_t start, const FunctionGraph& graph, const std::map<std::uint64_t, Seen>& seen,
                const std::set<std::uint64_t>& leaders) {
    Block block;
    block.start = start;
    std::uint64_t at = start;
    while (true) {
        const Seen& instruction = seen.at(at);
        const std::uint64_t next = at + instruction.size;
        block.end = next;
        const bool falls = (instruction.flow == Flow::Next || instruction.flow == Flow::Call || instruction.flow == Flow::Branch) &&
                           !instruction.neverReturns;
        if ((instruction.flow == Flow::Branch || instruction.flow == Flow::Jump) && instruction.target &&
            seen.count(*instruction.target) != 0) {
            block.successors.push_back(*instruction.target);
        }
        if (const auto table = graph.jumpTables.find(at); table != graph.jumpTables.end()) {
            for (const std::uint64_t target : table->second.targets) {
                if (seen.count(target) != 0) block.successors.push_back(target);
            }
        }
        if (!falls || seen.count(next) == 0) break;
        if (leaders.count(next) != 0) {
            block.successors.push_back(next);
            break;
        }
        at = next;
    }
    return block;
}

// The graph, with the jump tables at the addresses in `refused` left unread. Writes the
// instructions it holds into `seen` and where its blocks begin into `leaders`.
FunctionGraph BuildGraph(InstructionSet& isa, std::uint64_t entry, const Edges& edges, Budget& budget,
                         const std::set<std::uint64_t>& refused, std::map<std::uint64_t, Seen>& seen,
                         std::set<std::uint64_t>& leaders) {
    FunctionGraph graph;
    graph.entry = entry;
    seen.clear();
    leaders = {entry};
    FindInstructions(isa, edges, budget, refused, graph, seen, leaders);
    std::sort(graph.fallsInto.begin(), graph.fallsInto.end());
    graph.fallsInto.erase(std::unique(graph.fallsInto.begin(), graph.fallsInto.end()), graph.fallsInto.end());
    for (const std::uint64_t start : leaders) {
        if (seen.count(start) != 0) graph.blocks[start] = BlockFrom(start, graph, seen, leaders);
    }
    for (auto& [start, block] : graph.blocks) {
        for (const std::uint64_t successor : block.successors) graph.blocks[successor].predecessors.push_back(start);
    }
    return graph;
}

// Whether every path to the table's jump at `jump` passes its check: the compare and the
// branch in one block, and the jump in the block the branch falls into, which nothing else
// enters.
bool CheckedOnEveryPath(const FunctionGraph& graph, std::uint64_t jump, const JumpTable& table,
                        const std::map<std::uint64_t, Seen>& seen, const std::set<std::uint64_t>& leaders) {
    const auto guard = seen.find(table.guard);
    if (guard == seen.end() || seen.count(table.compare) == 0) return false;
    const std::uint64_t fallsInto = table.guard + guard->second.size;
    // No block begins between the compare and the branch, or after the fall-through's start
    // up to the jump.
    const auto firstAfterCompare = leaders.upper_bound(table.compare);
    if (firstAfterCompare != leaders.end() && *firstAfterCompare <= table.guard) return false;
    const auto firstAfterFall = leaders.upper_bound(fallsInto);
    if (firstAfterFall != leaders.end() && *firstAfterFall <= jump) return false;
    const auto block = graph.blocks.find(fallsInto);
    if (block == graph.blocks.end() || block->second.predecessors.size() != 1 || jump >= block->second.end) return false;
    const auto checking = graph.blocks.find(block->second.predecessors.front());
    return checking != graph.blocks.end() && checking->first <= table.compare && checking->second.end == fallsInto;
}

}  // namespace

FunctionGraph BuildFunctionGraph(InstructionSet& isa, std::uint64_t entry, const std::function<bool(std::uint64_t)>& leaves,
                                 const std::function<bool(std::uint64_t)>& startsFunction,
                                 const std::function<bool(const Decoded&)>& neverReturns, Budget& budget) {
    const Edges edges{leaves, startsFunction, neverReturns};
    std::set<std::uint64_t> refused;
    std::map<std::uint64_t, Seen> seen;
    std::set<std::uint64_t> leaders;
    // A table whose check another path may bypass is refused, and the graph built again
    // without it (its targets are then reached only if something else reaches them).
    while (true) {
        FunctionGraph graph = BuildGraph(isa, entry, edges, budget, refused, seen, leaders);
        const std::size_t before = refused.size();
        for (const auto& [jump, table] : graph.jumpTables) {
            if (!CheckedOnEveryPath(graph, jump, table, seen, leaders)) refused.insert(jump);
        }
        if (refused.size() == before || graph.stoppedAtBudget) {
            for (const std::uint64_t jump : refused) graph.jumpTables.erase(jump);
            return graph;
        }
    }
}

}  // namespace quorlinde::analysis
