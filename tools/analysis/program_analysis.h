// The analysis of a whole program: every function its code reaches (from the entry point,
// the exports, .pdata, direct calls and code whose address is taken), each solved to a
// fixed point, with what calls of the followed imports mean.
#pragma once

#include "tools/analysis/facts.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"

#include <cstdint>

namespace quorlinde::analysis {

// Follows every function of `program` that its code reaches, within `budget` instructions
// in all; a program whose globals hold imported functions or module handles is followed
// again with what they hold (in at most six rounds). Reads code through `isa`; never runs it.
Facts AnalyseProgram(const Program& program, InstructionSet& isa, std::uint64_t budget);

// Follows the one function at `entry` (its callees are not followed), within `budget`.
Facts AnalyseFunction(const Program& program, InstructionSet& isa, std::uint64_t entry, std::uint64_t budget);

}  // namespace quorlinde::analysis
