// ARM64: what an instruction that the transfer function does not compute does beyond the
// operands it names (one table, keyed by Capstone's instruction id), and how many bytes its
// memory operand covers.
#pragma once

#include "tools/analysis/instruction_model.h"

#include <capstone/capstone.h>

namespace quorlinde::analysis::arm64 {

// What `insn` (decoded with detail) does as the table says: the registers it writes
// without naming them (x0-x30 by index) and whether its memory operands are written or only
// read. A base register's pre- or post-index write-back is the transfer function's. An
// instruction without a row gives the default InstructionEffect. Reads `insn` only; never
// consults Capstone's access flags.
InstructionEffect EffectOf(const cs_insn& insn);

// The bytes `insn` may write at its memory operand, at least as many as it does: 1 or 2 for
// the byte and halfword forms, else the sizes of the registers it names before the memory
// operand, added up (a register of a kind not known here counts 16). Reads `insn` only.
int AccessedBytes(const cs_insn& insn);

}  // namespace quorlinde::analysis::arm64
