// The instruction sets the analysis reads, one row per machine: how wide its pointers are and
// which instruction set decodes its code. Adding one is its own files and a row here. The
// table lives in this header alone, so that what reads a program's pointer width does not
// depend on the instruction sets that read its code.
#pragma once

#include "pe/pe_file.h"

#include <memory>

namespace quorlinde::analysis {

class InstructionSet;
class Program;

// The instruction set of `program` (x86 or x64, as its pointers are wide; x86.cpp); nullptr
// when the disassembler cannot be opened.
std::unique_ptr<InstructionSet> MakeX86(const Program& program);

// The instruction set of an ARM64 `program` (arm64.cpp); nullptr when the disassembler cannot
// be opened.
std::unique_ptr<InstructionSet> MakeArm64(const Program& program);

struct InstructionSetRow {
    pe::Machine machine;
    int pointerBits;
    std::unique_ptr<InstructionSet> (*make)(const Program& program);
};

// One row per machine pe/ reads (x86 and x64 are one instruction set in two modes).
inline constexpr InstructionSetRow InstructionSets[] = {
    {pe::Machine::X86, 32, MakeX86},
    {pe::Machine::X64, 64, MakeX86},
    {pe::Machine::Arm64, 64, MakeArm64},
};

// The row of `machine`. Every machine pe/ reads has one.
inline const InstructionSetRow& InstructionSetOf(pe::Machine machine) {
    for (const InstructionSetRow& row : InstructionSets) {
        if (row.machine == machine) return row;
    }
    return InstructionSets[0];  // unreachable: every machine has a row
}

// The bits of a pointer in code for `machine`: 32 or 64. Pure.
inline int PointerBits(pe::Machine machine) { return InstructionSetOf(machine).pointerBits; }

}  // namespace quorlinde::analysis
