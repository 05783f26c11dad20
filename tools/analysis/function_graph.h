// The control-flow graph of one function, found by recursive descent from its entry: basic
// blocks with their successor and predecessor edges, and the functions it calls directly.
#pragma once

#include "tools/analysis/instruction_set.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace quorlinde::analysis {

// How much work an analysis may do, in instructions decoded or followed.
struct Budget {
    std::uint64_t left = 0;
    bool exhausted = false;
    // Takes one instruction's worth; false (and exhausted) when none is left.
    bool Take() {
        if (left == 0) {
            exhausted = true;
            return false;
        }
        --left;
        return true;
    }
};

struct Block {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // just past its last instruction
    std::vector<std::uint64_t> successors;
    std::vector<std::uint64_t> predecessors;
};

struct FunctionGraph {
    std::uint64_t entry = 0;
    std::map<std::uint64_t, Block> blocks;  // by start
    std::vector<std::uint64_t> callTargets;
    // Indirect jumps followed through their tables (instruction set's ResolveJumpTable), each
    // table's check proven to lie on every path to the jump: by the jump's address.
    std::map<std::uint64_t, JumpTable> jumpTables;
    // Starts of other functions that a path falls into without a jump (after a call that
    // never returns, say): the path ends there, and that function's own graph holds what
    // follows, as code that may be entered with any state.
    std::vector<std::uint64_t> fallsInto;
    int returnPops = -1;  // x86: bytes "ret N" removes; -1 with no return, -2 when returns differ
    bool stoppedAtBudget = false;
};

// The bytes a function's returns remove, `known` so far joined with `pops` (a return's, or
// what another function's returns remove): -1 before any return, -2 once two differ. Pure.
int JoinReturnPops(int known, int pops);

// The graph of the function at `entry`. A direct jump to a target for which `leaves` is true
// (the linker's stub of an import) is a tail call: it ends its block with no successor. An
// indirect jump whose table the instruction set reads has the table's targets as successors,
// when no other path enters between the table's check and the jump; any other indirect jump
// ends its block with none. A path that falls (not jumps) into an address for which
// `startsFunction` is true, other than `entry`, ends there (FunctionGraph::fallsInto). A call
// for which `neverReturns` is true ends its path.
// Reads code through `isa`; decodes each instruction once, within `budget`.
FunctionGraph BuildFunctionGraph(InstructionSet& isa, std::uint64_t entry, const std::function<bool(std::uint64_t)>& leaves,
                                 const std::function<bool(std::uint64_t)>& startsFunction,
                                 const std::function<bool(const Decoded&)>& neverReturns, Budget& budget);

}  // namespace quorlinde::analysis
