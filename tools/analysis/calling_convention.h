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
    // Control Flow Guard's functions, called through the slots the load configuration names:
    // the register the check takes the target in, the registers it may change (one bit each),
    // and the register the dispatch takes the target in (-1 where there is no such function).
    int guardCheckTarget = -1;
    std::uint32_t guardCheckChanges = 0;
    int guardDispatchTarget = -1;
};

// What a function knows at its entry: the stack pointer, at offset 0 of frame 0, and its
// first RecordedArguments arguments, each as the Argument value of its index, where
// `convention` puts them.
State EntryState(const CallingConvention& convention);

// Whether `callee`, a call's, is Control Flow Guard's check (as `events` says of the slot it
// was read from); if so, applies the check to `state`: the registers `convention` says it may
// change become unknown, and nothing else changes (no stack slot, escape or argument placed
// for the call that follows). Never tells `events` of a call.
bool FollowGuardCheck(const CallingConvention& convention, const Value& callee, State& state, Events& events);

// A call (or, with `tail`, a jump that leaves the function) at `instruction` of `callee`,
// told to `events` with the arguments as `state` holds them: register arguments count as
// placed for the call when written since the last call, stack ones always. A call through
// Control Flow Guard's dispatch is a call of the target in its register; through any other
// slot of the guard's (not the check's ordinary call, which FollowGuardCheck takes), the
// target registers' values escape, and the callee stays as read. A stack address
// among the arguments escapes (State::MarkEscaped), and LoadStrings' address in a slot the
// callee can reach is told to `events` as an escape. After a call that returns, the slots
// code not followed may reach are forgotten, `state`'s volatile registers are unknown, its
// result register holds what the callee returns, and no register counts as written; after
// setjmp (which a longjmp returns to again), no stack slot is known. Returns what `events` says of the
// callee (x86 reads the bytes it removes from the stack); never writes the stack.
Events::CallOutcome FollowCall(const CallingConvention& convention, std::uint64_t instruction, const Value& callee,
                               State& state, Events& events, bool tail);

}  // namespace quorlinde::analysis
