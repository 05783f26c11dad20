// Kildall's worklist over one function's graph: the state at each block's entry is the join
// of what its predecessors leave, iterated until nothing changes.
#pragma once

#include "tools/analysis/function_graph.h"
#include "tools/analysis/instruction_set.h"

namespace quorlinde::analysis {

// Runs `isa`'s transfer function over `graph`, starting from the function's entry state, to
// a fixed point. Tells `events` what each instruction does each time its block is followed
// (the last time with the block's final state). Returns false when the function's or the
// whole `budget` ran out first. Never writes the graph.
bool SolveFunction(InstructionSet& isa, const FunctionGraph& graph, Events& events, Budget& budget);

}  // namespace quorlinde::analysis
