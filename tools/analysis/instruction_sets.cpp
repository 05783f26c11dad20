#include "tools/analysis/instruction_sets.h"

#include "tools/analysis/arm64.h"
#include "tools/analysis/x86.h"

namespace quorlinde::analysis {
namespace {

struct InstructionSetRow {
    pe::Machine machine;
    int pointerBits;
    std::unique_ptr<InstructionSet> (*make)(const Program& program);
};

// One row per machine pe/ reads (x86 and x64 are one instruction set in two modes).
constexpr InstructionSetRow InstructionSets[] = {
    {pe::Machine::X86, 32, MakeX86},
    {pe::Machine::X64, 64, MakeX86},
    {pe::Machine::Arm64, 64, MakeArm64},
};

const InstructionSetRow& RowOf(pe::Machine machine) {
    for (const InstructionSetRow& row : InstructionSets) {
        if (row.machine == machine) return row;
    }
    return InstructionSets[0];  // unreachable: every machine has a row
}

}  // namespace

int PointerBits(pe::Machine machine) { return RowOf(machine).pointerBits; }

std::unique_ptr<InstructionSet> MakeInstructionSet(const Program& program) { return RowOf(program.Image().machine).make(program); }

}  // namespace quorlinde::analysis
