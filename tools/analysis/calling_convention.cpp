#include "tools/analysis/calling_convention.h"

#include "tools/analysis/facts.h"

#include <algorithm>
#include <cstdint>

namespace quorlinde::analysis {
namespace {

// Bytes above the stack pointer at a function's entry where its stack argument `index` lies.
std::int64_t StackArgumentOffset(const CallingConvention& convention, int index) {
    return convention.firstStackArgument + convention.slotBytes * (index - convention.registerArguments);
}

Value& Register(State& state, int index) { return state.registers[static_cast<std::size_t>(index)]; }

// Argument `index` of the call about to be made in `state`; `tail`: a jump, which leaves the
// caller's own return address where a call would push one.
Value CallArgument(const CallingConvention& convention, const State& state, int index, bool tail) {
    if (index < convention.registerArguments) {
        return state.registers[static_cast<std::size_t>(convention.argumentRegisters[index])];
    }
    const Value& sp = state.registers[static_cast<std::size_t>(convention.stackPointer)];
    if (sp.kind != ValueKind::StackAddress) return {};
    const std::int64_t pushed = tail ? 0 : convention.returnAddressBytes;
    const std::int64_t offset = sp.offset + StackArgumentOffset(convention, index) - pushed;
    const Value whole = state.Load(sp.number, offset, convention.slotBytes);
    // A 32-bit argument (a token) may be stored as 4 bytes in its 8-byte slot ("mov dword
    // [rsp+32], imm"): the callee reads those 4 bytes.
    return whole.Known() || convention.slotBytes <= 4 ? whole : state.Load(sp.number, offset, 4);
}

// Bit k: argument k was put in place for this call (its register written, or its stack slot
// stored, since the last call), not left from an earlier one.
std::uint32_t PlacedArguments(const CallingConvention& convention, const State& state, bool tail) {
    std::uint32_t placed = 0;
    const Value& sp = state.registers[static_cast<std::size_t>(convention.stackPointer)];
    for (int k = 0; k < RecordedArguments; ++k) {
        bool put = false;
        if (k < convention.registerArguments) {
            put = (state.written >> convention.argumentRegisters[k]) & 1;
        } else if (sp.kind == ValueKind::StackAddress) {
            const std::int64_t offset =
                sp.offset + StackArgumentOffset(convention, k) - (tail ? 0 : convention.returnAddressBytes);
            put = std::any_of(state.stack.begin(), state.stack.end(), [&](const StackSlot& slot) {
                return slot.frame == sp.number && slot.offset == offset && slot.sinceCall;
            });
        }
        if (put) placed |= std::uint32_t{1} << k;
    }
    return placed;
}

// What `callee` is as far as Control Flow Guard goes: a pointer read whole from a slot the
// load configuration names, or not.
GuardSlot GuardOf(const CallingConvention& convention, const Value& callee, Events& events) {
    if (callee.kind != ValueKind::GlobalValue || callee.width != convention.slotBytes * 8) return GuardSlot::None;
    return events.GuardSlotAt(callee.number);
}

}  // namespace

State EntryState(const CallingConvention& convention) {
    State state;
    state.reached = true;
    Register(state, convention.stackPointer) = Value::Stack(0, 0);
    for (int k = 0; k < RecordedArguments; ++k) {
        const Value argument = Value::Of(ValueKind::Argument, static_cast<std::uint64_t>(k), convention.slotBytes * 8);
        if (k < convention.registerArguments) {
            Register(state, convention.argumentRegisters[k]) = argument;
        } else {
            state.Store(0, StackArgumentOffset(convention, k), convention.slotBytes, argument);
        }
    }
    return state;
}

bool FollowGuardCheck(const CallingConvention& convention, const Value& callee, State& state, Events& events) {
    if (GuardOf(convention, callee, events) != GuardSlot::Check) return false;
    for (int index = 0; index < MostRegisters; ++index) {
        if ((convention.guardCheckChanges >> index) & 1) Register(state, index) = {};
    }
    return true;
}

Events::CallOutcome FollowCall(const CallingConvention& convention, std::uint64_t instruction, const Value& read,
                               State& state, Events& events, bool tail) {
    Value callee = read;
    const GuardSlot guard = GuardOf(convention, read, events);
    if (guard == GuardSlot::Dispatch && convention.guardDispatchTarget >= 0) {
        // The dispatch jumps to its target with the call's arguments and return address in place.
        callee = Register(state, convention.guardDispatchTarget);
    } else if (guard != GuardSlot::None) {
        // A function not known, which gets a target in the guard's registers whatever the
        // call's arguments are.
        for (const int target : {convention.guardCheckTarget, convention.guardDispatchTarget}) {
            if (target >= 0) {
                events.Escape(instruction, Register(state, target),
                              "the target given to a Control Flow Guard function the analysis does not trust");
            }
        }
    }
    // A stack address passed on lets the callee reach its slots (and what a slot it reaches
    // holds: LoadStrings' address there leaves what the analysis follows).
    for (int k = 0; k < RecordedArguments; ++k) state.MarkEscaped(CallArgument(convention, state, k, tail));
    for (const StackSlot& slot : state.stack) {
        if (slot.value.IsLoadStrings() && state.Reachable(slot.frame, slot.offset)) {
            events.Escape(instruction, slot.value, "stored on the stack where a called function can reach it");
        }
    }
    const Events::CallOutcome outcome = events.Call(
        instruction, callee, [&](int index) { return CallArgument(convention, state, index, tail); },
        PlacedArguments(convention, state, tail), tail);
    if (tail) return outcome;
    state.ForgetReachable();
    // A longjmp later in the function comes back here with the stack as it is then.
    if (callee.Is(Imported::ReturnsTwice)) state.stack.clear();
    for (StackSlot& slot : state.stack) slot.sinceCall = false;
    state.written = 0;
    for (int index = 0; index < MostRegisters; ++index) {
        if ((convention.volatileRegisters >> index) & 1) Register(state, index) = {};
    }
    Register(state, convention.resultRegister) = outcome.result;
    return outcome;
}

}  // namespace quorlinde::analysis
