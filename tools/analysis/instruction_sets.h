// The instruction sets the analysis reads, one row per machine (instruction_sets.cpp): how
// wide its pointers are and which instruction set decodes its code. Adding one is its own
// files and a row there.
#pragma once

#include "pe/pe_file.h"

#include <memory>

namespace quorlinde::analysis {

class InstructionSet;
class Program;

// The bits of a pointer in code for `machine`: 32 or 64. Pure.
int PointerBits(pe::Machine machine);

// The instruction set of `program`'s machine; nullptr when its disassembler cannot be opened.
// Reads nothing of the program's code yet.
std::unique_ptr<InstructionSet> MakeInstructionSet(const Program& program);

}  // namespace quorlinde::analysis
