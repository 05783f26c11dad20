#include "tools/analysis/arm64_model.h"

#include <cstring>

namespace quorlinde::analysis::arm64 {
namespace {

struct Row {
    unsigned id;
    Touch touch;
    std::uint32_t writes;  // registers written without being named
};

// x0-x17: what a system call, like any call, may change.
constexpr std::uint32_t Volatile = (std::uint32_t{1} << 18) - 1;

// Instructions that name every register they write and whose memory operands are written
// (stores, atomics: stxr, stlr, cas, swp, ldadd...) need no row.
constexpr Row Rows[] = {
    // No effect on anything the analysis follows.
    {ARM64_INS_NOP, Touch::Nothing, 0},
    {ARM64_INS_HINT, Touch::Nothing, 0},
    {ARM64_INS_YIELD, Touch::Nothing, 0},
    {ARM64_INS_WFE, Touch::Nothing, 0},
    {ARM64_INS_WFI, Touch::Nothing, 0},
    {ARM64_INS_SEV, Touch::Nothing, 0},
    {ARM64_INS_SEVL, Touch::Nothing, 0},
    {ARM64_INS_ISB, Touch::Nothing, 0},
    {ARM64_INS_DSB, Touch::Nothing, 0},
    {ARM64_INS_DMB, Touch::Nothing, 0},
    {ARM64_INS_CLREX, Touch::Nothing, 0},
    {ARM64_INS_PRFM, Touch::Nothing, 0},
    {ARM64_INS_PRFUM, Touch::Nothing, 0},
    // Tests and conditional branches on a register: they read it ("cbz x0" after
    // GetProcAddress) and write nothing.
    {ARM64_INS_CBZ, Touch::ReadsOnly, 0},
    {ARM64_INS_CBNZ, Touch::ReadsOnly, 0},
    {ARM64_INS_TBZ, Touch::ReadsOnly, 0},
    {ARM64_INS_TBNZ, Touch::ReadsOnly, 0},
    {ARM64_INS_TST, Touch::ReadsOnly, 0},
    {ARM64_INS_CMN, Touch::ReadsOnly, 0},
    {ARM64_INS_CCMP, Touch::ReadsOnly, 0},
    {ARM64_INS_CCMN, Touch::ReadsOnly, 0},
    {ARM64_INS_FCMP, Touch::ReadsOnly, 0},
    {ARM64_INS_FCMPE, Touch::ReadsOnly, 0},
    {ARM64_INS_FCCMP, Touch::ReadsOnly, 0},
    {ARM64_INS_FCCMPE, Touch::ReadsOnly, 0},
    // Loads: their memory operand is only read.
    {ARM64_INS_LDR, Touch::ReadsMemory, 0},
    {ARM64_INS_LDUR, Touch::ReadsMemory, 0},
    {ARM64_INS_LDP, Touch::ReadsMemory, 0},
    {ARM64_INS_LDNP, Touch::ReadsMemory, 0},
    {ARM64_INS_LDPSW, Touch::ReadsMemory, 0},
    {ARM64_INS_LDRB, Touch::ReadsMemory, 0},
    {ARM64_INS_LDRH, Touch::ReadsMemory, 0},
    {ARM64_INS_LDRSB, Touch::ReadsMemory, 0},
    {ARM64_INS_LDRSH, Touch::ReadsMemory, 0},
    {ARM64_INS_LDRSW, Touch::ReadsMemory, 0},
    {ARM64_INS_LDURB, Touch::ReadsMemory, 0},
    {ARM64_INS_LDURH, Touch::ReadsMemory, 0},
    {ARM64_INS_LDURSB, Touch::ReadsMemory, 0},
    {ARM64_INS_LDURSH, Touch::ReadsMemory, 0},
    {ARM64_INS_LDURSW, Touch::ReadsMemory, 0},
    {ARM64_INS_LDAR, Touch::ReadsMemory, 0},
    {ARM64_INS_LDARB, Touch::ReadsMemory, 0},
    {ARM64_INS_LDARH, Touch::ReadsMemory, 0},
    {ARM64_INS_LDAXR, Touch::ReadsMemory, 0},
    {ARM64_INS_LDAXRB, Touch::ReadsMemory, 0},
    {ARM64_INS_LDAXRH, Touch::ReadsMemory, 0},
    {ARM64_INS_LDXR, Touch::ReadsMemory, 0},
    {ARM64_INS_LDXRB, Touch::ReadsMemory, 0},
    {ARM64_INS_LDXRH, Touch::ReadsMemory, 0},
    {ARM64_INS_LDAXP, Touch::ReadsMemory, 0},
    {ARM64_INS_LDXP, Touch::ReadsMemory, 0},
    {ARM64_INS_LD1, Touch::ReadsMemory, 0},
    {ARM64_INS_LD2, Touch::ReadsMemory, 0},
    {ARM64_INS_LD3, Touch::ReadsMemory, 0},
    {ARM64_INS_LD4, Touch::ReadsMemory, 0},
    {ARM64_INS_LD1R, Touch::ReadsMemory, 0},
    {ARM64_INS_LD2R, Touch::ReadsMemory, 0},
    {ARM64_INS_LD3R, Touch::ReadsMemory, 0},
    {ARM64_INS_LD4R, Touch::ReadsMemory, 0},
    // Registers written without being named (bl and blr are calls, which the calling
    // convention covers).
    {ARM64_INS_SVC, Touch::Writes, Volatile},
    {ARM64_INS_HVC, Touch::Writes, Volatile},
    {ARM64_INS_SMC, Touch::Writes, Volatile},
};

int RegisterBytes(unsigned reg) {
    const struct {
        unsigned first, last;
        int bytes;
    } kinds[] = {{ARM64_REG_W0, ARM64_REG_W30, 4},  {ARM64_REG_WZR, ARM64_REG_WZR, 4}, {ARM64_REG_WSP, ARM64_REG_WSP, 4},
                 {ARM64_REG_X0, ARM64_REG_X28, 8},  {ARM64_REG_X29, ARM64_REG_X30, 8}, {ARM64_REG_XZR, ARM64_REG_XZR, 8},
                 {ARM64_REG_SP, ARM64_REG_SP, 8},   {ARM64_REG_B0, ARM64_REG_B31, 1},  {ARM64_REG_H0, ARM64_REG_H31, 2},
                 {ARM64_REG_S0, ARM64_REG_S31, 4},  {ARM64_REG_D0, ARM64_REG_D31, 8},  {ARM64_REG_Q0, ARM64_REG_Q31, 16}};
    for (const auto& kind : kinds) {
        if (reg >= kind.first && reg <= kind.last) return kind.bytes;
    }
    return 16;
}

}  // namespace

InstructionEffect EffectOf(const cs_insn& insn) {
    static const std::vector<const Row*> indexed = IndexedById(Rows, ARM64_INS_ENDING);
    const Row* row = insn.id < indexed.size() ? indexed[insn.id] : nullptr;
    if (row == nullptr) return {};
    return {row->touch, row->writes, false};
}

int AccessedBytes(const cs_insn& insn) {
    // strb, sturb, stlrb, stxrb, ldaddb, swpb, casb...; and their halfword forms.
    const std::size_t length = std::strlen(insn.mnemonic);
    const char last = length > 0 ? insn.mnemonic[length - 1] : '\0';
    if (last == 'b') return 1;
    if (last == 'h') return 2;
    const cs_arm64& arm = insn.detail->arm64;
    int bytes = 0;
    for (std::uint8_t i = 0; i < arm.op_count && arm.operands[i].type != ARM64_OP_MEM; ++i) {
        if (arm.operands[i].type == ARM64_OP_REG) bytes += RegisterBytes(arm.operands[i].reg);
    }
    return bytes > 0 ? bytes : 16;
}

}  // namespace quorlinde::analysis::arm64
