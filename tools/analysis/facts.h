// What the analysis of a program's functions found, before it is turned into a report:
// every use of LoadStrings with the token value at it, the direct calls between functions
// (for tokens passed in by callers), writes to globals, and what could not be followed.
#pragma once

#include "tools/analysis/value.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace quorlinde::analysis {

// Arguments recorded at each direct call: enough for a token passed on as any of them.
inline constexpr int RecordedArguments = 8;

struct Facts {
    struct Use {
        Value token;
        bool tail = false;
    };
    struct DirectCall {
        std::uint64_t callee = 0;
        std::array<Value, RecordedArguments> arguments{};
    };
    struct GlobalWrite {
        std::uint64_t address = 0;
        int bytes = 0;
        Value value;
    };

    // Calls (and tail calls) of LoadStrings: by instruction, then by the function followed.
    std::map<std::uint64_t, std::map<std::uint64_t, Use>> uses;
    // Direct calls: by (instruction, calling function).
    std::map<std::pair<std::uint64_t, std::uint64_t>, DirectCall> directCalls;
    // References to LoadStrings not resolved to a call: by instruction, with the reason.
    std::map<std::uint64_t, std::string> unresolved;
    // Writes to globals whose address the code states: by instruction.
    std::map<std::uint64_t, GlobalWrite> globalWrites;
    // Comparisons: by instruction.
    std::map<std::uint64_t, std::pair<Value, Value>> compares;
    // Functions that code the analysis cannot see may call: the entry point, exports, and
    // functions whose address is taken.
    std::set<std::uint64_t> calledFromElsewhere;
    // The code followed: block start -> end.
    std::map<std::uint64_t, std::uint64_t> followed;
    bool stoppedAtBudget = false;
    bool loadsAtRunTime = false;  // GetProcAddress gave Quorlinde.dll's LoadStrings
};

}  // namespace quorlinde::analysis
