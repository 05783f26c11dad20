#include "tools/analysis/imported_calls.h"

namespace quorlinde::analysis {
namespace {

// GetProcAddress takes an ordinal where a name would be when the value fits in 16 bits.
constexpr std::uint64_t LowestNameAddress = 0x10000;

// The module a LoadLibrary or GetModuleHandle call names, as a Module value.
Value ModuleNamed(const Program& program, const Value& name, bool wide, bool nullIsProgram) {
    if (name.kind != ValueKind::Constant && name.kind != ValueKind::GlobalAddress) return {};
    if (name.number == 0) return nullIsProgram ? Value::Of(ValueKind::Module, 0) : Value{};
    const std::optional<std::string> text = program.TextAt(name.number, wide);
    if (!text) return {};
    return Value::Of(ValueKind::Module, ModuleNameIsQuorlinde(*text) ? 1 : 0);
}

// What GetProcAddress(module, name) gives, as far as LoadStrings goes. A module not shown to
// be another may be Quorlinde.dll, whatever the program's bytes name (a name put together at
// run time names it nowhere): with a name not known here, or LoadStrings' name or ordinal, it
// may give LoadStrings.
Value ProcAddress(const Program& program, const Value& module, const Value& name) {
    const bool otherModule = module.kind == ValueKind::Module && module.number == 0;
    const bool ours = module.kind == ValueKind::Module && module.number == 1;
    const bool stated = name.kind == ValueKind::Constant || name.kind == ValueKind::GlobalAddress;
    std::optional<bool> loadStrings;  // nullopt: the name is not known here
    if (stated && name.number < LowestNameAddress) {
        loadStrings = name.number == 1;
    } else if (stated) {
        if (const std::optional<std::string> text = program.TextAt(name.number, false)) loadStrings = *text == LoadStringsName;
    }
    if (otherModule || loadStrings == false) return {};
    if (!loadStrings) return Value::MaybeLoadStrings(MaybeLoadStringsReason::UnknownName);
    if (ours) return Value::ImportOf(Imported::LoadStrings);
    return Value::MaybeLoadStrings(MaybeLoadStringsReason::UnknownModule);
}

}  // namespace

ImportedCall FollowImportedCall(const Program& program, Imported function, const ArgumentReader& arguments) {
    switch (function) {
        case Imported::GetProcAddress: return {ProcAddress(program, arguments(0), arguments(1)), 2};
        case Imported::LoadLibraryA: return {ModuleNamed(program, arguments(0), false, false), 1};
        case Imported::LoadLibraryW: return {ModuleNamed(program, arguments(0), true, false), 1};
        case Imported::LoadLibraryExA: return {ModuleNamed(program, arguments(0), false, false), 3};
        case Imported::LoadLibraryExW: return {ModuleNamed(program, arguments(0), true, false), 3};
        case Imported::GetModuleHandleA: return {ModuleNamed(program, arguments(0), false, true), 1};
        case Imported::GetModuleHandleW: return {ModuleNamed(program, arguments(0), true, true), 1};
        case Imported::LoadStrings: return {Value{}, LoadStringsArguments};
        case Imported::ReturnsTwice:
        case Imported::NeverReturns:
        case Imported::Other: break;
    }
    return {};
}

}  // namespace quorlinde::analysis
