// x86 and x64: the general registers by index, and what an instruction that the transfer
// function does not compute does beyond the operands it names (one table, keyed by Capstone's
// instruction id).
#pragma once

#include "tools/analysis/instruction_model.h"

#include <capstone/capstone.h>

#include <cstdint>

namespace quorlinde::analysis::x86 {

// The 16 general registers, by their index in State::registers.
constexpr int Rax = 0, Rcx = 1, Rdx = 2, Rbx = 3, Rsp = 4, Rbp = 5, Rsi = 6, Rdi = 7;
constexpr int R8 = 8, R9 = 9, R10 = 10, R11 = 11;
constexpr int RegisterCount = 16;
// The set holding register `index` alone, one bit per register (as State::written). Pure.
constexpr std::uint32_t Bit(int index) { return std::uint32_t{1} << index; }

// A register name as the part of one of the 16 registers it names.
struct RegisterPart {
    int index = -1;  // -1: no general register (a segment, rip, a vector register)
    int bits = 0;
    int shift = 0;  // 8 for ah, ch, dh, bh
};

// The part `reg` (a Capstone register) names. Pure.
RegisterPart PartOf(unsigned reg);

// What `insn` (decoded with detail, in either mode) does as the table says: the registers it
// writes without naming them (with the count register of a rep prefix on a string
// instruction), whether its memory operands are written or only read, and whether their
// extent is unknown. An instruction without a row gives the default InstructionEffect.
// Reads `insn` only; never consults Capstone's access flags.
InstructionEffect EffectOf(const cs_insn& insn);

}  // namespace quorlinde::analysis::x86
