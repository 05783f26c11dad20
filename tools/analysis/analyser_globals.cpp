// Globals: what reading and writing them gives, which of them hold one imported function or
// module handle throughout, and LoadStrings' address stored where that is not so.
#include "tools/analysis/analyser.h"

namespace quorlinde::analysis {

Value Analyser::ReadGlobal(std::uint64_t address, int bytes) {
    const int pointerBytes = program_.PointerBits() / 8;
    if (bytes == pointerBytes) {
        if (const std::optional<Imported> imported = program_.ImportAt(address)) return Value::ImportOf(*imported);
        if (const auto known = knownGlobals_.find(address); known != knownGlobals_.end()) return known->second;
    }
    return Value::Of(ValueKind::GlobalValue, address, bytes * 8);
}

void Analyser::WriteGlobal(std::uint64_t instruction, std::uint64_t address, int bytes, const Value& value) {
    facts_.globalWrites[instruction] = {address, bytes, value};
    if (value.kind == ValueKind::Argument) argumentUses_[current_].insert(static_cast<int>(value.number));
}

// A slot the load configuration names holds the guard's function as modelled only where no
// code may change it (it lies in a section the program cannot write; the loader fills it in)
// and what the file puts there is the program's stand-in for that function, which runs where
// the loader installs none: else it holds a function not known.
GuardSlot Analyser::GuardSlotAt(std::uint64_t address) {
    const pe::PeFile& image = program_.Image();
    const bool check = address == image.guardCheckSlot, dispatch = address == image.guardDispatchSlot;
    if (address == 0 || (!check && !dispatch)) return GuardSlot::None;
    const auto judged = guardSlots_.find(address);
    if (judged != guardSlots_.end()) return judged->second;
    const auto bytes = static_cast<std::uint64_t>(program_.PointerBits() / 8);
    const auto span = program_.SectionSpan(address);
    const std::optional<std::uint64_t> held = program_.InitialPointer(address);
    // A slot named as both holds no one function.
    const bool trusted = check != dispatch && span && span->second - address >= bytes && !program_.IsWritable(address) &&
                         held && isa_.IsGuardStandIn(*held, dispatch);
    const GuardSlot slot = !trusted ? GuardSlot::Unverified : dispatch ? GuardSlot::Dispatch : GuardSlot::Check;
    guardSlots_[address] = slot;
    return slot;
}

// LoadStrings' address stored in a global is followed only where every write of that
// global stores it, no other code writes it and no pointer may reach it; anywhere else it
// is a use the analysis cannot resolve.
void Analyser::AccountForStoredLoadStrings() {
    for (const auto& [instruction, write] : facts_.globalWrites) {
        if (!write.value.IsLoadStrings()) continue;
        const auto held = knownGlobals_.find(write.address);
        if (held == knownGlobals_.end() || held->second != write.value) {
            facts_.unresolved[instruction] = "LoadStrings' address is stored in the global at " + Hex(write.address) +
                                             ", which also holds other values or is written or reached elsewhere";
        }
    }
}

// Globals that every write in the code sets to one imported function or module handle.
std::map<std::uint64_t, Value> Analyser::GlobalsHoldingFunctions() const {
    std::map<std::uint64_t, std::optional<Value>> joined;
    for (const auto& [instruction, write] : facts_.globalWrites) {
        const auto [entry, first] = joined.try_emplace(write.address, write.value);
        if (!first && entry->second) entry->second = Join(*entry->second, write.value);
    }
    std::map<std::uint64_t, Value> held;
    for (const auto& [address, value] : joined) {
        if (value && (value->kind == ValueKind::Import || value->kind == ValueKind::Module ||
                      value->kind == ValueKind::MaybeLoadStrings) &&
            SurveyedAsOnlyWrittenHere(address)) {
            held[address] = *value;
        }
    }
    return held;
}

// Whether no pointer may reach the global at `address` and no write the analysis did not
// follow stores there.
bool Analyser::SurveyedAsOnlyWrittenHere(std::uint64_t address) const {
    return WhyGlobalMayChangeUnseen(program_, survey_, facts_, address, program_.PointerBits() / 8).empty();
}

}  // namespace quorlinde::analysis
