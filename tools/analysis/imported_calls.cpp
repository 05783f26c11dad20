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

// What GetProcAddress(module, name) gives, as far as LoadStrings goes. A module that may be
// Quorlinde.dll (not shown to be another) with a name not known here may give it.
Value ProcAddress(const Program& program, const Value& module, const Value& name, bool programNamesQuorlinde) {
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
    if (!loadStrings) {
        return ours || programNamesQuorlinde ? Value::MaybeLoadStrings(MaybeLoadStringsReason::UnknownName) : Value{};
    }
    if (ours) return Value::ImportOf(Imported::LoadStrings);
    return programNamesQuorlinde || name.number >= LowestNameAddress ? Value::MaybeLoadStrings(MaybeLoadStringsReason::UnknownModule)
                                                                     : Value{};
}

}  // namespace

ImportedCall FollowImportedCall(const Program& program, Imported function, const ArgumentReader& arguments,
                                bool programNamesQuorlinde) {
    switch (function) {
        case Imported::GetProcAddress: return {ProcAddress(program, arguments(0), arguments(1), programNamesQuorlinde), 2};
        case Imported::LoadLibraryA: return {ModuleNamed(program, arguments(0), false, false), 1};
        case Imported::LoadLibraryW: return {ModuleNamed(program, arguments(0), true, false), 1};
        case Imported::LoadLibraryExA: return {ModuleNamed(program, arguments(0), false, false), 3};
        case Imported::LoadLibraryExW: return {ModuleNamed(program, arguments(0), true, false), 3};
        case Imported::GetModuleHandleA: return {ModuleNamed(program, arguments(0), false, true), 1};
        case Imported::GetModuleHandleW: return {ModuleNamed(program, arguments(0), true, true), 1};
        case Imported::LoadStrings: return {Value{}, LoadStringsArguments};
        case Imported::Other: break;
    }
    return {};
}

}  // namespace quorlinde::analysis
