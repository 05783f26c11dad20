// x86 and x64 switch jump tables: where an indirect jump goes when the code before it bounds
// its index and reads the target from a table.
#pragma once

#include "tools/analysis/capstone_decoder.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorlinde::analysis::x86 {

// The table the indirect jump ending `run` (one straight path, the addresses in order) goes
// through, when the path holds "cmp index, N" and "ja"/"jae" past the bound, then only
// instructions that compute the target from the table and that index: an absolute table
// ("jmp [table + index*4]", or its entry loaded into a register), or one of 32-bit offsets
// from a base ("movsxd rax, [base + index*4]; add rax, base; jmp rax", and the unoptimised
// forms of both). The table must lie whole in a section the program cannot write, and every
// target in its code. Decodes through `decoder` (its second buffer) and reads `program`'s
// file; nullopt for anything else.
std::optional<JumpTable> ReadJumpTable(CapstoneDecoder& decoder, const Program& program, const std::vector<std::uint64_t>& run);

}  // namespace quorlinde::analysis::x86
