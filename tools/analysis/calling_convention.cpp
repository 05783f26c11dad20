#include "tools/analysis/calling_convention.h"

#include "tools/analysis/facts.h"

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
    return state.Load(sp.number, sp.offset + StackArgumentOffset(convention, index) - pushed, convention.slotBytes);
}

// Bit k: argument k was put in place for this call, not left from an earlier one.
std::uint32_t PlacedArguments(const CallingConvention& convention, const State& state) {
    std::uint32_t placed = ~std::uint32_t{0};
    for (int k = 0; k < convention.registerArguments; ++k) {
        if (!((state.written >> convention.argumentRegisters[k]) & 1)) placed &= ~(std::uint32_t{1} << k);
    }
    return placed;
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

Events::CallOutcome FollowCall(const CallingConvention& convention, std::uint64_t instruction, const Value& callee,
                               State& state, Events& events, bool tail) {
    const Events::CallOutcome outcome = events.Call(
        instruction, callee, [&](int index) { return CallArgument(convention, state, index, tail); },
        PlacedArguments(convention, state), tail);
    if (tail) return outcome;
    state.written = 0;
    for (int index = 0; index < MostRegisters; ++index) {
        if ((convention.volatileRegisters >> index) & 1) Register(state, index) = {};
    }
    Register(state, convention.resultRegister) = outcome.result;
    return outcome;
}

}  // namespace quorlinde::analysis
