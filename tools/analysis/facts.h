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
#include <vector>

namespace quorlinde::analysis {

// Arguments recorded at each direct call: enough for a token passed on as any of them.
inline constexpr int RecordedArguments = 8;

// What a linear pass over every byte of code and data finds, whatever the analysis follows.
struct CodeSurvey {
    // Code addresses stated as values (immediates, lea, adr/add in code; pointers in data),
    // each with one place that states it. Such code may be entered from anywhere.
    std::map<std::uint64_t, std::uint64_t> takenCode;
    // Memory operands at a stated address that an instruction may write, by address.
    struct Write {
        std::uint64_t address = 0;
        int bytes = 0;
        std::uint64_t instruction = 0;
    };
    std::vector<Write> writes;
    // Per writable section (by its start): the lowest address a pointer may start from
    // (an address taken in code, a pointer in data, the displacement of a write through a
    // base or index register, exported data), with where it is stated. A pointer may reach
    // the whole section from there, back as well as on.
    struct Reach {
        std::uint64_t from = 0;
        std::uint64_t statedAt = 0;
        bool exported = false;  // stated by the export directory, not by code or data
    };
    std::map<std::uint64_t, Reach> reachable;
    // Where functions start by the program's own account: the entry point, the exports, the
    // exception directory's functions and the targets of direct calls.
    std::set<std::uint64_t> functionStarts;
    // Instructions that state the address of a delay-load descriptor: the linker's code that
    // hands it to the delay-load helper.
    std::vector<std::uint64_t> delayLoadDescriptorUsers;
    // Where data holds the address of LoadStrings' slot or of the linker's stub for it.
    std::vector<std::uint64_t> loadStringsInData;
    bool stoppedAtBudget = false;
};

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
    // functions whose address is taken anywhere in code or data.
    std::set<std::uint64_t> calledFromElsewhere;
    // Functions not fully followed, with why: an indirect jump whose targets are not known,
    // code the analysis does not see that enters them past their start, exception handlers.
    // Every use of LoadStrings in them, and every argument they pass, is unknown.
    std::map<std::uint64_t, std::string> incomplete;
    // The code followed: block start -> its end and the functions whose graphs hold it.
    struct FollowedBlock {
        std::uint64_t end = 0;
        std::vector<std::uint64_t> functions;
    };
    std::map<std::uint64_t, FollowedBlock> followed;
    CodeSurvey survey;
    bool stoppedAtBudget = false;
    bool loadsAtRunTime = false;  // GetProcAddress gave Quorlinde.dll's LoadStrings
};

}  // namespace quorlinde::analysis
