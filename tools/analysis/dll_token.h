// The token a build of Quorlinde.dll accepts, read from its own LoadStrings.
#pragma once

#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorlinde::analysis {

// The constant the exported LoadStrings of `program` compares its fourth argument with
// (the first such comparison by address), low bit cleared; nullopt with `note` when its code
// shows none. Follows that one function only, within a small budget; never runs it.
std::optional<std::uint32_t> DllAcceptedToken(const Program& program, InstructionSet& isa, std::string& note);

}  // namespace quorlinde::analysis
