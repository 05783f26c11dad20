// What one point of a function knows: the value of every general register and of the stack
// slots written so far, keyed by frame and offset. The join of two states keeps what both
// paths agree on.
#pragma once

#include "tools/analysis/value.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quorlinde::analysis {

// Enough for ARM64's x0-x30 and sp; x86 and x64 use the first 16.
inline constexpr int MostRegisters = 32;

struct StackSlot {
    std::uint64_t frame = 0;
    std::int64_t offset = 0;
    int bytes = 0;
    Value value;
};

struct State {
    bool reached = false;  // false: no path reaches this point yet (the lattice's bottom)
    std::array<Value, MostRegisters> registers{};
    std::vector<StackSlot> stack;  // sorted by frame, then offset; no two overlap
    int pushedBytes = 0;           // x86: bytes pushed since the last call
    int readjustBytes = 0;         // x86: room a callee took that the caller has yet to make again
    std::uint32_t written = 0;     // registers written since the last call, one bit each

    // The `bytes` at `offset` of `frame`: what was stored there when one store of at least
    // that size began there, else Unknown. Reads only.
    Value Load(std::uint64_t frame, std::int64_t offset, int bytes) const;
    // Stores `value` in `bytes` at `offset` of `frame`; slots it overlaps are forgotten.
    void Store(std::uint64_t frame, std::int64_t offset, int bytes, const Value& value);
};

// Joins `incoming` into `into` (a block's entry state); returns whether `into` changed.
// Registers join one by one; a stack slot stays only where both hold the same one.
bool JoinInto(State& into, const State& incoming);

}  // namespace quorlinde::analysis
