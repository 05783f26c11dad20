// What the solver reports about calls and about values leaving the followed code: uses of
// LoadStrings, direct calls between functions, followed imports, the linker's stubs, and
// LoadStrings' address passed to code that uses it.
#include "tools/analysis/analyser.h"

#include "tools/analysis/imported_calls.h"

namespace quorlinde::analysis {
namespace {

// How many arguments `callee` takes: a followed import's own count, else as many as are
// recorded.
int ArgumentsTaken(const Value& callee) {
    if (callee.IsLoadStrings()) return 4;
    if (callee.kind != ValueKind::Import) return RecordedArguments;
    switch (static_cast<Imported>(callee.number)) {
        case Imported::LoadStrings: return 4;
        case Imported::GetProcAddress: return 2;
        case Imported::LoadLibraryExA:
        case Imported::LoadLibraryExW: return 3;
        case Imported::LoadLibraryA:
        case Imported::LoadLibraryW:
        case Imported::GetModuleHandleA:
        case Imported::GetModuleHandleW: return 1;
        case Imported::ReturnsTwice:
        case Imported::NeverReturns:
        case Imported::Other: break;
    }
    return RecordedArguments;
}

std::string WhyMaybeLoadStrings(const Value& callee) {
    switch (static_cast<MaybeLoadStringsReason>(callee.number)) {
        case MaybeLoadStringsReason::UnknownModule:
            return "calls LoadStrings from GetProcAddress on a module not shown to be Quorlinde.dll";
        case MaybeLoadStringsReason::UnknownName:
            return "calls what GetProcAddress gives for a name not known here, on a module that may be Quorlinde.dll";
        case MaybeLoadStringsReason::Joined: break;
    }
    return "calls what is LoadStrings on one path here and something else on another";
}

}  // namespace

Value Analyser::Address(std::uint64_t number, int bits) {
    number &= LowBits(bits);
    if (bits >= program_.PointerBits()) {
        if (const std::optional<Imported> imported = StubImport(number)) return Value::ImportOf(*imported);
        if (followCalls_ && program_.IsCode(number) && queued_.count(number) == 0) {
            CalledFromElsewhere(number);
            Queue(number);
        }
    }
    return Value::Constant(number, bits);
}

void Analyser::Escape(std::uint64_t instruction, const Value& value, const char* how) {
    if (IsLoadStringsReference(value)) facts_.unresolved[instruction] = std::string("LoadStrings' address is ") + how;
    if (value.kind == ValueKind::Argument) argumentUses_[current_].insert(static_cast<int>(value.number));
}

Events::CallOutcome Analyser::Call(std::uint64_t instruction, const Value& callee, const ArgumentReader& arguments,
                                   std::uint32_t placed, bool tail) {
    const bool code = callee.kind == ValueKind::Constant && program_.IsCode(callee.number);
    for (int k = 0; k < ArgumentsTaken(callee); ++k) {
        if (!((placed >> k) & 1)) continue;
        const Value argument = arguments(k);
        if (!code) {
            Escape(instruction, argument, "passed to a call as an argument");
        } else if (IsLoadStringsReference(argument)) {
            // Passed to code the analysis follows: a use only where that code uses it.
            passedToCode_.push_back({instruction, callee.number, k});
        } else if (argument.kind == ValueKind::Argument) {
            passesOn_.push_back({current_, static_cast<int>(argument.number), callee.number, k});
        }
    }
    if (callee.kind == ValueKind::Argument) argumentUses_[current_].insert(static_cast<int>(callee.number));
    if (callee.kind == ValueKind::Constant && !tail) {
        // A direct call of code: the callee's own arguments are recorded for tokens passed on.
        Facts::DirectCall call;
        call.callee = callee.number;
        for (int k = 0; k < RecordedArguments; ++k) call.arguments[static_cast<std::size_t>(k)] = arguments(k);
        facts_.directCalls[{instruction, current_}] = call;
        // A function that never returns removes nothing; one whose returns differ, unknown.
        const int returnPops = ReturnPopsOf(callee.number);
        return {Value{}, returnPops >= 0 ? std::optional<int>(returnPops) : returnPops == -1 ? std::optional<int>(0) : std::nullopt, std::nullopt};
    }
    if (callee.IsLoadStrings()) {
        if (callee.kind == ValueKind::MaybeLoadStrings) {
            facts_.unresolved[instruction] = WhyMaybeLoadStrings(callee);
        } else {
            facts_.uses[instruction][current_] = {arguments(LoadStringsTokenArgument), tail};
        }
        return {Value{}, std::nullopt, LoadStringsArguments};
    }
    if (callee.kind == ValueKind::Import) {
        const ImportedCall call = FollowImportedCall(program_, static_cast<Imported>(callee.number), arguments);
        // A tail call's result is what the function returns.
        if (tail) Returns(instruction, call.result);
        facts_.loadsAtRunTime = facts_.loadsAtRunTime || call.result.Is(Imported::LoadStrings) ||
                                (call.result.kind == ValueKind::MaybeLoadStrings &&
                                 call.result.number == static_cast<std::uint64_t>(MaybeLoadStringsReason::UnknownModule));
        return {call.result, std::nullopt, call.arguments};
    }
    if (tail && !(callee.kind == ValueKind::Constant && program_.IsCode(callee.number)) &&
        facts_.incomplete.count(current_) == 0) {
        // An indirect jump whose targets are not known: a jump table whose bound is not
        // proven, or a tail call through a pointer.
        facts_.incomplete.emplace(current_, "an indirect jump at " + Hex(instruction) +
                                                " goes where the analysis does not know");
    }
    return {};
}

// LoadStrings' address passed to a function the analysis follows is a use the analysis
// cannot resolve where that function (or one it passes the argument on to) uses it: calls
// it, stores it, returns it or passes it to code not followed.
void Analyser::AccountForLoadStringsPassedToCode() {
    bool grew = true;
    for (int pass = 0; grew && pass < 64; ++pass) {
        grew = false;
        for (const PassOn& on : passesOn_) {
            const auto uses = argumentUses_.find(on.callee);
            if (uses != argumentUses_.end() && uses->second.count(on.calleeIndex) != 0) {
                grew = argumentUses_[on.caller].insert(on.callerIndex).second || grew;
            }
        }
    }
    for (const PassedToCode& passed : passedToCode_) {
        const auto uses = argumentUses_.find(passed.callee);
        const bool used = grew || (uses != argumentUses_.end() && uses->second.count(passed.index) != 0) ||
                          facts_.incomplete.count(passed.callee) != 0;
        if (used) {
            facts_.unresolved[passed.instruction] =
                "LoadStrings' address is passed to the function at " + Hex(passed.callee) +
                ", which uses it";
        }
    }
}

bool Analyser::IsLoadStringsReference(const Value& value) const {
    return value.IsLoadStrings() ||
           ((value.kind == ValueKind::Constant || value.kind == ValueKind::GlobalAddress) &&
            loadStringsSlots_.count(value.number) != 0);
}

std::optional<Imported> Analyser::StubImport(std::uint64_t address) {
    const auto cached = stubs_.find(address);
    if (cached != stubs_.end()) return cached->second;
    std::optional<Imported> imported;
    if (program_.IsCode(address)) {
        if (const std::optional<std::uint64_t> slot = isa_.StubSlot(address)) imported = program_.ImportAt(*slot);
    }
    stubs_[address] = imported;
    return imported;
}

}  // namespace quorlinde::analysis
