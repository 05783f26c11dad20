#include "tools/analysis/location.h"

namespace quorlinde::analysis {

Value LoadFrom(const Location& location, int bytes, const State& state, Events& events) {
    if (location.kind == Location::Kind::Stack) return state.Load(location.frame, location.offset, bytes);
    if (location.kind == Location::Kind::Global) return events.ReadGlobal(location.address, bytes);
    return {};
}

void StoreTo(const Location& location, std::uint64_t instruction, int bytes, const Value& value, State& state,
             Events& events) {
    if (location.kind == Location::Kind::Stack) {
        // A stack address stored where code not followed may read it escapes with it.
        if (state.Reachable(location.frame, location.offset)) {
            state.MarkEscaped(value);
            events.Escape(instruction, value, "stored on the stack where code the analysis does not follow can reach it");
        }
        state.Store(location.frame, location.offset, bytes, value);
    } else if (location.kind == Location::Kind::Global) {
        state.MarkEscaped(value);
        events.WriteGlobal(instruction, location.address, bytes, value);
    } else if (location.kind == Location::Kind::Frame) {
        // No load gives the value back: a stack address stored there is lost to the analysis.
        state.MarkEscaped(value);
        state.ForgetFrame(location.frame);
        events.Escape(instruction, value, "stored in a stack slot the code computes");
    } else {
        state.MarkEscaped(value);
        // The pointer may reach any slot whose address escaped.
        state.ForgetReachable();
        events.Escape(instruction, value, "stored through a pointer the analysis does not follow");
    }
}

}  // namespace quorlinde::analysis
