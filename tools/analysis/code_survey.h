// What the analysis learns from every byte of code and data, not only from the functions it
// follows: which code addresses are taken (so that code may be entered from anywhere), which
// globals an instruction may write or a pointer may reach, and, once functions are followed,
// what the code between them does to them: jumps into them, calls, and uses of LoadStrings.
#pragma once

#include "tools/analysis/facts.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorlinde::analysis {

// Reads every code section in one linear pass and every pointer the data holds, through
// `isa`, within `budget` (lowered; the survey says when it ran out). Never runs the code.
CodeSurvey SurveyCode(const Program& program, InstructionSet& isa, std::uint64_t& budget);

// Why the `bytes` at global `address` may hold another value than the file's when the code
// reads it ("the code at 0x401020 writes it"); empty when nothing the survey or `facts`
// saw may change it: a read-only section, or one no instruction writes there and no pointer
// may reach. Reads only.
std::string WhyGlobalMayChange(const Program& program, const CodeSurvey& survey, const Facts& facts, std::uint64_t address,
                               int bytes);
// The same, but for what the writes `facts` followed store: why the global may hold
// something else (a write the analysis did not follow, a pointer that may reach it).
std::string WhyGlobalMayChangeUnseen(const Program& program, const CodeSurvey& survey, const Facts& facts,
                                     std::uint64_t address, int bytes);

// What the code that no followed function holds does to the followed ones.
struct CodeBetween {
    // Code it jumps or falls into, and functions it calls directly: entered with any state.
    std::set<std::uint64_t> entered;
    // References to LoadStrings (its slots, the linker's stub, a global holding it), with why.
    std::map<std::uint64_t, std::string> unresolved;
    bool stoppedAtBudget = false;
};

// Sweeps the code between the blocks `facts` followed, each stretch from its start, through
// `isa`, within `budget`. `loadStrings` are the addresses that stand for LoadStrings (slots,
// globals holding it); the linker's stubs for them count too. Never runs the code.
CodeBetween SweepCodeBetween(const Program& program, InstructionSet& isa, const Facts& facts,
                             const std::set<std::uint64_t>& loadStrings, std::uint64_t& budget);

}  // namespace quorlinde::analysis
