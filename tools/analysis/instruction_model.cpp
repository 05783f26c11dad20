/*
 * Carries out the worst case for an instruction the transfer function does not model: anything it
 * reads that holds LoadStrings' address is reported as escaping, and then what it writes becomes
 * unknown.
 */
#include "tools/analysis/instruction_model.h"

namespace quorlinde::analysis {

void ForgetMemory(const Location& location, int bytes, int writtenBytes, std::uint64_t instruction, State& state,
                  Events& events) {
    const Value held = LoadFrom(location, bytes, state, events);
    if (held.MustAccountFor()) events.Escape(instruction, held, UnmodelledUse);
    if (writtenBytes > 0) StoreTo(location, instruction, writtenBytes, {}, state, events);
}

void ForgetRegisters(std::uint32_t registers, std::uint32_t destinationsOnly, std::uint64_t instruction, State& state,
                     Events& events) {
    for (std::size_t index = 0; index < state.registers.size(); ++index) {
        if (!((registers >> index) & 1)) continue;
        Value& held = state.registers[index];
        // A destination-only register is overwritten without being read, so its old value cannot
        // pass through this instruction and is not reported.
        if (held.MustAccountFor() && !((destinationsOnly >> index) & 1)) events.Escape(instruction, held, UnmodelledUse);
        held = {};
        state.written |= std::uint32_t{1} << index;
    }
}

}  // namespace quorlinde::analysis
