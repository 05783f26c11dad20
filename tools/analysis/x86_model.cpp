/*
 * Describes, per Capstone instruction id, what an x86 or x64 instruction does beyond its named
 * operands, and maps Capstone register names onto the 16 general registers. EffectOf looks up the
 * instruction's row in Rows and then adjusts the row for the instruction's actual form: it
 * discards SSE forms that share an id with a string instruction, adds rcx under a rep prefix, and
 * drops imul's implicit writes unless imul has one operand. PartOf answers from a map of every
 * name of every general register. Both lookups are static locals, so each is built once, on its
 * first call.
 */
#include "tools/analysis/x86_model.h"

#include <map>

namespace quorlinde::analysis::x86 {
namespace {

// Which forms of an instruction id a row describes.
enum class Form : std::uint8_t {
    // The row holds for every encoding of the id, whatever its operands or prefixes.
    Any,
    // A string instruction (movs, stos, lods, scas, cmps, ins, outs): rep repeats it rcx times.
    // movsd and cmpsd share their ids with SSE instructions, which name xmm registers.
    String,
    OneOperand,  // imul's one-operand form alone writes rdx:rax
};

// One row per instruction id that needs one. `touch` says whether its memory operands are written,
// only read, or whether nothing the analysis follows changes.
struct Row {
    unsigned id;
    Touch touch;
    std::uint32_t writes;  // registers written without being named
    Form form;
};

// One bit per register index, as Bit gives it, so rows combine registers with |. For example, A |
// D is 0b101 (Rax is 0 and Rdx is 2).
constexpr std::uint32_t A = Bit(Rax), C = Bit(Rcx), D = Bit(Rdx), B = Bit(Rbx), Sp = Bit(Rsp), Bp = Bit(Rbp),
                        Si = Bit(Rsi), Di = Bit(Rdi);
// The low RegisterCount bits all set: (1 << 16) - 1 = 0xFFFF. popa writes every general register.
constexpr std::uint32_t All = (std::uint32_t{1} << RegisterCount) - 1;
// Short name that keeps the write rows on one line.
constexpr Touch W = Touch::Writes;

// When unsure, a row lists more. Instructions that name every register they write and whose
// memory operands are written need no row.
constexpr Row Rows[] = {
    // No effect on anything the analysis follows.
    {X86_INS_NOP, Touch::Nothing, 0, Form::Any},  // every form, also "nop dword [eax+eax*1+0]"
    {X86_INS_FNOP, Touch::Nothing, 0, Form::Any},
    {X86_INS_PAUSE, Touch::Nothing, 0, Form::Any},
    {X86_INS_ENDBR32, Touch::Nothing, 0, Form::Any},
    {X86_INS_ENDBR64, Touch::Nothing, 0, Form::Any},
    {X86_INS_LFENCE, Touch::Nothing, 0, Form::Any},
    {X86_INS_MFENCE, Touch::Nothing, 0, Form::Any},
    {X86_INS_SFENCE, Touch::Nothing, 0, Form::Any},
    {X86_INS_PREFETCH, Touch::Nothing, 0, Form::Any},
    {X86_INS_PREFETCHW, Touch::Nothing, 0, Form::Any},
    {X86_INS_PREFETCHNTA, Touch::Nothing, 0, Form::Any},
    {X86_INS_PREFETCHT0, Touch::Nothing, 0, Form::Any},
    {X86_INS_PREFETCHT1, Touch::Nothing, 0, Form::Any},
    {X86_INS_PREFETCHT2, Touch::Nothing, 0, Form::Any},
    // Comparisons that set flags alone: they may read a global holding a token without
    // making it written.
    {X86_INS_BT, Touch::ReadsOnly, 0, Form::Any},
    {X86_INS_COMISS, Touch::ReadsOnly, 0, Form::Any},
    {X86_INS_COMISD, Touch::ReadsOnly, 0, Form::Any},
    {X86_INS_UCOMISS, Touch::ReadsOnly, 0, Form::Any},
    {X86_INS_UCOMISD, Touch::ReadsOnly, 0, Form::Any},
    // Sign-extending loads: their memory operand is the source.
    {X86_INS_MOVSX, Touch::ReadsMemory, 0, Form::Any},
    {X86_INS_MOVSXD, Touch::ReadsMemory, 0, Form::Any},
    // Registers written without being named.
    {X86_INS_CMPXCHG, W, A, Form::Any},
    {X86_INS_CMPXCHG8B, W, A | D, Form::Any},
    {X86_INS_CMPXCHG16B, W, A | D, Form::Any},
    {X86_INS_XLATB, W, A, Form::Any},
    {X86_INS_MOVSB, W, Di | Si, Form::String},
    {X86_INS_MOVSW, W, Di | Si, Form::String},
    {X86_INS_MOVSD, W, Di | Si, Form::String},
    {X86_INS_MOVSQ, W, Di | Si, Form::String},
    {X86_INS_CMPSB, W, Di | Si, Form::String},
    {X86_INS_CMPSW, W, Di | Si, Form::String},
    {X86_INS_CMPSD, W, Di | Si, Form::String},
    {X86_INS_CMPSQ, W, Di | Si, Form::String},
    {X86_INS_STOSB, W, Di, Form::String},
    {X86_INS_STOSW, W, Di, Form::String},
    {X86_INS_STOSD, W, Di, Form::String},
    {X86_INS_STOSQ, W, Di, Form::String},
    {X86_INS_LODSB, W, Si | A, Form::String},
    {X86_INS_LODSW, W, Si | A, Form::String},
    {X86_INS_LODSD, W, Si | A, Form::String},
    {X86_INS_LODSQ, W, Si | A, Form::String},
    {X86_INS_SCASB, W, Di, Form::String},
    {X86_INS_SCASW, W, Di, Form::String},
    {X86_INS_SCASD, W, Di, Form::String},
    {X86_INS_SCASQ, W, Di, Form::String},
    {X86_INS_INSB, W, Di, Form::String},
    {X86_INS_INSW, W, Di, Form::String},
    {X86_INS_INSD, W, Di, Form::String},
    {X86_INS_OUTSB, W, Si, Form::String},
    {X86_INS_OUTSW, W, Si, Form::String},
    {X86_INS_OUTSD, W, Si, Form::String},
    {X86_INS_IN, W, A, Form::Any},
    {X86_INS_ENTER, W, Sp | Bp, Form::Any},
    {X86_INS_LEAVE, W, Sp | Bp, Form::Any},
    {X86_INS_PUSHAW, W, Sp, Form::Any},
    {X86_INS_PUSHAL, W, Sp, Form::Any},
    {X86_INS_POPAW, W, All, Form::Any},
    {X86_INS_POPAL, W, All, Form::Any},
    {X86_INS_PUSHF, W, Sp, Form::Any},
    {X86_INS_PUSHFD, W, Sp, Form::Any},
    {X86_INS_PUSHFQ, W, Sp, Form::Any},
    {X86_INS_POPF, W, Sp, Form::Any},
    {X86_INS_POPFD, W, Sp, Form::Any},
    {X86_INS_POPFQ, W, Sp, Form::Any},
    {X86_INS_AAA, W, A, Form::Any},
    {X86_INS_AAS, W, A, Form::Any},
    {X86_INS_DAA, W, A, Form::Any},
    {X86_INS_DAS, W, A, Form::Any},
    {X86_INS_AAM, W, A, Form::Any},
    {X86_INS_AAD, W, A, Form::Any},
    {X86_INS_SALC, W, A, Form::Any},
    {X86_INS_LAHF, W, A, Form::Any},
    {X86_INS_CBW, W, A, Form::Any},
    {X86_INS_CWDE, W, A, Form::Any},
    {X86_INS_CDQE, W, A, Form::Any},
    {X86_INS_CWD, W, D, Form::Any},
    {X86_INS_CDQ, W, D, Form::Any},
    {X86_INS_CQO, W, D, Form::Any},
    {X86_INS_MUL, W, A | D, Form::Any},
    {X86_INS_DIV, W, A | D, Form::Any},
    {X86_INS_IDIV, W, A | D, Form::Any},
    {X86_INS_IMUL, W, A | D, Form::OneOperand},
    {X86_INS_CPUID, W, A | B | C | D, Form::Any},
    {X86_INS_RDTSC, W, A | D, Form::Any},
    {X86_INS_RDTSCP, W, A | C | D, Form::Any},
    {X86_INS_RDMSR, W, A | D, Form::Any},
    {X86_INS_RDPMC, W, A | D, Form::Any},
    {X86_INS_XGETBV, W, A | D, Form::Any},
    {X86_INS_XBEGIN, W, A, Form::Any},
    {X86_INS_LOOP, W, C, Form::Any},
    {X86_INS_LOOPE, W, C, Form::Any},
    {X86_INS_LOOPNE, W, C, Form::Any},
    {X86_INS_SYSCALL, W, A | C | Bit(R11), Form::Any},
    // A system call's registers on return are the system's: all that a call may change.
    {X86_INS_SYSENTER, W, A | C | D | Sp, Form::Any},
    {X86_INS_INT, W, A | C | D, Form::Any},
    {X86_INS_INTO, W, A | C | D, Form::Any},
};

// True when any register operand falls in Capstone's XMM0..XMM31 range. The string forms of movsd
// and cmpsd have no such operand, so this is what separates them from the SSE forms.
bool NamesXmmRegister(const cs_x86& x86) {
    for (std::uint8_t i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        if (op.type == X86_OP_REG && op.reg >= X86_REG_XMM0 && op.reg <= X86_REG_XMM31) return true;
    }
    return false;
}

}  // namespace

// Finds the row by id and then adjusts the row's effect to the instruction's form. An id with no
// row, or a string id used in its SSE form, gives the default InstructionEffect.
InstructionEffect EffectOf(const cs_insn& insn) {
    // Built on the first call. Ids the table does not reach are left null, and the bound check on
    // the next line covers ids past the vector's end.
    static const std::vector<const Row*> indexed = IndexedById(Rows, X86_INS_ENDING);
    const Row* row = insn.id < indexed.size() ? indexed[insn.id] : nullptr;
    if (row == nullptr) return {};
    const cs_x86& x86 = insn.detail->x86;
    // The extent starts known; only a rep prefix on a string instruction makes it unknown.
    InstructionEffect effect{row->touch, row->writes, false};
    switch (row->form) {
        case Form::Any: break;
        case Form::String:
            // The SSE movsd or cmpsd shares the id but has none of the string instruction's
            // implicit writes, so it is treated as having no row.
            if (NamesXmmRegister(x86)) return {};
            // Only the first prefix slot is checked for rep or repne. A repeated string
            // instruction counts rcx down, so rcx is written too, and the bytes it touches depend
            // on that count, so the extent is unknown.
            if (x86.prefix[0] == X86_PREFIX_REP || x86.prefix[0] == X86_PREFIX_REPNE) {
                effect.implicitWrites |= C;
                effect.unknownExtent = true;
            }
            break;
        case Form::OneOperand:
            // Two- and three-operand imul write only their named destination. This clears A | D
            // but keeps Touch::Writes.
            if (x86.op_count != 1) effect.implicitWrites = 0;
            break;
    }
    return effect;
}

// Resolves any width of a general register, including ah through bh, to its index, width and bit
// offset. Any other register gives a RegisterPart with index -1.
RegisterPart PartOf(unsigned reg) {
    static const std::map<unsigned, RegisterPart> parts = [] {
        // Rows follow the register index order (Rax = 0 through R15 = 15). Columns run 64, 32, 16,
        // low 8 and high 8 bits, with X86_REG_INVALID wherever no high byte exists.
        const unsigned names[RegisterCount][5] = {
            {X86_REG_RAX, X86_REG_EAX, X86_REG_AX, X86_REG_AL, X86_REG_AH},
            {X86_REG_RCX, X86_REG_ECX, X86_REG_CX, X86_REG_CL, X86_REG_CH},
            {X86_REG_RDX, X86_REG_EDX, X86_REG_DX, X86_REG_DL, X86_REG_DH},
            {X86_REG_RBX, X86_REG_EBX, X86_REG_BX, X86_REG_BL, X86_REG_BH},
            {X86_REG_RSP, X86_REG_ESP, X86_REG_SP, X86_REG_SPL, X86_REG_INVALID},
            {X86_REG_RBP, X86_REG_EBP, X86_REG_BP, X86_REG_BPL, X86_REG_INVALID},
            {X86_REG_RSI, X86_REG_ESI, X86_REG_SI, X86_REG_SIL, X86_REG_INVALID},
            {X86_REG_RDI, X86_REG_EDI, X86_REG_DI, X86_REG_DIL, X86_REG_INVALID},
            {X86_REG_R8, X86_REG_R8D, X86_REG_R8W, X86_REG_R8B, X86_REG_INVALID},
            {X86_REG_R9, X86_REG_R9D, X86_REG_R9W, X86_REG_R9B, X86_REG_INVALID},
            {X86_REG_R10, X86_REG_R10D, X86_REG_R10W, X86_REG_R10B, X86_REG_INVALID},
            {X86_REG_R11, X86_REG_R11D, X86_REG_R11W, X86_REG_R11B, X86_REG_INVALID},
            {X86_REG_R12, X86_REG_R12D, X86_REG_R12W, X86_REG_R12B, X86_REG_INVALID},
            {X86_REG_R13, X86_REG_R13D, X86_REG_R13W, X86_REG_R13B, X86_REG_INVALID},
            {X86_REG_R14, X86_REG_R14D, X86_REG_R14W, X86_REG_R14B, X86_REG_INVALID},
            {X86_REG_R15, X86_REG_R15D, X86_REG_R15W, X86_REG_R15B, X86_REG_INVALID}};
        // One shape per column; its index field is unused because the row number i takes its
        // place. For example, X86_REG_CH becomes {1, 8, 8}.
        const RegisterPart shapes[5] = {{0, 64, 0}, {0, 32, 0}, {0, 16, 0}, {0, 8, 0}, {0, 8, 8}};
        std::map<unsigned, RegisterPart> built;
        for (int i = 0; i < RegisterCount; ++i) {
            for (int k = 0; k < 5; ++k) {
                // INVALID entries are skipped, so that name never enters the map and looks up as
                // "no register".
                if (names[i][k] != X86_REG_INVALID) built[names[i][k]] = {i, shapes[k].bits, shapes[k].shift};
            }
        }
        return built;
    }();
    const auto found = parts.find(reg);
    // Segment registers, rip and vector registers are absent from the map, so they get index -1
    // and 0 bits.
    return found == parts.end() ? RegisterPart{} : found->second;
}

}  // namespace quorlinde::analysis::x86
