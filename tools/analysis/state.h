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
    bool sinceCall = true;  // stored since the last call: an argument put in place for the next
};

// A frame whose slots from `lowest` up code the analysis does not follow may read and write
// (the address of one of them was passed to a call, stored where the analysis does not
// follow, or held in a register other than the stack and frame pointers, where arithmetic the
// analysis does not follow may turn it into any other). From a local's address, code may
// step back as well as on (to the record that holds a member, to an array's first element):
// every slot of the frame is reached. From an argument's address (at or above the entry's
// stack pointer), the slots from there up.
struct EscapedFrame {
    std::uint64_t frame = 0;
    std::int64_t lowest = 0;
};

struct State {
    bool reached = false;  // false: no path reaches this point yet (the lattice's bottom)
    std::array<Value, MostRegisters> registers{};
    std::vector<StackSlot> stack;  // sorted by frame, then offset; no two overlap
    int pushedBytes = 0;           // x86: bytes pushed since the last call
    int readjustBytes = 0;         // x86: stack space the callee popped that the caller has yet to restore
    std::uint32_t written = 0;     // registers written since the last call, one bit each
    std::vector<EscapedFrame> escaped;  // sorted by frame, one entry per frame

    // The `bytes` at `offset` of `frame`: what was stored there when one store of at least
    // that size began there, else Unknown. Reads only.
    Value Load(std::uint64_t frame, std::int64_t offset, int bytes) const;
    // Stores `value` in `bytes` at `offset` of `frame`; slots it overlaps are forgotten.
    void Store(std::uint64_t frame, std::int64_t offset, int bytes, const Value& value);
    // The stack address `address` (a StackAddress) leaves what the analysis follows: its
    // frame's slots from there up may be read and written by code it does not see.
    void MarkEscaped(const Value& address);
    // Whether the slot at `offset` of `frame` lies where code not followed may reach.
    bool Reachable(std::uint64_t frame, std::int64_t offset) const;
    // Forgets every slot that code not followed may have written (after a call, or a store
    // through a pointer the analysis does not follow).
    void ForgetReachable();
    // Forgets every slot of `frame` (a store to a slot of it the code computes).
    void ForgetFrame(std::uint64_t frame);
};

// Joins `incoming` into `into` (a block's entry state); returns whether `into` changed.
// Registers join one by one; a stack slot stays only where both hold the same one; a frame
// escaped on either path stays escaped.
bool JoinInto(State& into, const State& incoming);

}  // namespace quorlinde::analysis
