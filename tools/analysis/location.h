// Where a memory operand points, as far as a function's state says, and what reading and
// writing there means: a stack slot of the state, a global (which the analysis is told of),
// or anywhere else (not followed: a value stored there escapes).
#pragma once

#include "tools/analysis/instruction_set.h"
#include "tools/analysis/state.h"

#include <cstdint>

namespace quorlinde::analysis {

struct Location {
    // Frame: some slot of `frame` that the code computes (a stack address plus an index).
    enum class Kind { Elsewhere, Stack, Global, Frame } kind = Kind::Elsewhere;
    std::uint64_t frame = 0;    // Stack, Frame
    std::int64_t offset = 0;    // Stack
    std::uint64_t address = 0;  // Global
};

// What the `bytes` at `location` hold: the stack slot's value in `state`, the global's as
// `events` reads it, or Unknown elsewhere. Writes nothing.
Value LoadFrom(const Location& location, int bytes, const State& state, Events& events);

// The instruction at `instruction` stores `value` in the `bytes` at `location`: into
// `state`'s stack, as a write of a global told to `events`, or, elsewhere, as an escape of
// `value` told to `events` after which every slot whose address escaped is forgotten. At a
// slot of a frame the code computes, every slot of that frame is forgotten and `value`, which
// no load then gives back, escapes. A stack address
// stored anywhere but a slot no code outside may reach escapes (State::MarkEscaped).
void StoreTo(const Location& location, std::uint64_t instruction, int bytes, const Value& value, State& state,
             Events& events);

}  // namespace quorlinde::analysis
