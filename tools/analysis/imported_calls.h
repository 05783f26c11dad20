// What a call of a followed system function gives: a module handle from LoadLibrary or
// GetModuleHandle of a stated name, LoadStrings from GetProcAddress on Quorlinde.dll's handle.
#pragma once

#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"
#include "tools/analysis/value.h"

#include <optional>

namespace quorlinde::analysis {

struct ImportedCall {
    Value result;
    std::optional<int> arguments;  // how many it takes (which a stdcall function removes)
};

// The result of calling `function` (not LoadStrings) with `arguments`: Module(1) for
// Quorlinde.dll by any spelling of its name, Module(0) for another named module (or the
// program itself), LoadStrings for GetProcAddress(Quorlinde.dll, "LoadStrings" or ordinal 1),
// MaybeLoadStrings where it may give LoadStrings unproven (LoadStrings' name or ordinal on a
// module not known, or a name not known here on a module not shown to be another: a program
// may put Quorlinde.dll's name together at run time), Unknown otherwise (and for Other,
// nothing known of the arguments it removes). Reads the names from `program`'s file.
ImportedCall FollowImportedCall(const Program& program, Imported function, const ArgumentReader& arguments);

}  // namespace quorlinde::analysis
