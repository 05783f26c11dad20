// What a calling convention tells the analysis: where a function finds its arguments at its
// entry, where a call's arguments lie, and what a call leaves in the registers. Each
// instruction set states its conventions as tables; the rules that read them are these.
#pragma once

#include "tools/analysis/instruction_set.h"
#include "tools/analysis/state.h"

#include <cstdint>

namespace quorlinde::analysis {

struct CallingConvention {
    int stackPointer = 0;  // the register that holds it
    int slotBytes = 0;     // an argument's size and its stack slot's: the pointer's
    // The registers of the first arguments, in order; the arguments past them lie on the stack.
    const int* argumentRegisters = nullptr;
    int registerArguments = 0;
    // Where the first argument past the registers lies: bytes above the stack pointer at the
    // function's entry (past the return address and any room kept for the register ones).
    int firstStackArgument = 0;
    int returnAddressBytes = 0;       // what a call pushes; 0 where the return address stays in a register
    std::uint32_t volatileRegisters = 0;  // one bit per register that a call may change
    int resultRegister = 0;
};

// What a function knows at its entry: the stack pointer, at offset 0 of frame 0, and its
// first RecordedArguments arguments, each as the Argument value of its index, where
// `convention` puts them.
State EntryState(const CallingConvention& convention);

// A call (or, with `tail`, a jump that leaves the function) at `instruction` of `callee`,
// told to `events` with the arguments as `state` holds them: register arguments count as
// placed for the call when written since the last call, stack ones always. A stack address
// among the arguments escapes (State::MarkEscaped), and LoadStrings' address in a slot the
// callee can reach is told to `events` as an escape. After a call that returns, the slots
// code not followed may reach are forgotten, `state`'s volatile registers are unknown, its
// result register holds what the callee returns, and no register counts as written; after
// setjmp (which a longjmp returns to again), no stack slot is known. Returns what `events` says of the
// callee (x86 reads the bytes it removes from the stack); never writes the stack.
Events::CallOutcome FollowCall(const CallingConvention& convention, std::uint64_t instruction, const Value& callee,
                               State& state, Events& events, bool tail);

}  // namespace quorlinde::analysis
