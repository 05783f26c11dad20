#include "tools/analysis/x86_jump_table.h"

#include "tools/analysis/x86_model.h"

#include <array>

namespace quorlinde::analysis::x86 {
namespace {

// The most entries a table read here may have.
constexpr std::uint64_t MostEntries = 4096;

// What a register holds on the path from the bound's check to the jump, as far as the table
// goes. Anything else is not followed: the path must not need it.
struct Symbol {
    enum class Kind {
        None,
        Index,         // the checked index, zero-extended to the whole register
        Index32,       // the checked index in the low 32 bits only (x64: not yet extended)
        Scaled,        // the index times `scale`
        Address,       // the address `table`
        EntryPointer,  // `table` + index * `scale`
        Entry,         // the table's entry (`scale` bytes; `signedEntry`: sign-extended)
        Target,        // `base` + the signed 32-bit entry of `table`
    } kind = Kind::None;
    std::uint64_t table = 0;
    std::uint64_t base = 0;
    int scale = 1;
    bool signedEntry = false;
};

using Registers = std::array<Symbol, RegisterCount>;

bool IsIndex(const Symbol& symbol) { return symbol.kind == Symbol::Kind::Index; }

// The register `operand` names, or -1.
int RegisterOf(const cs_x86_op& operand) { return operand.type == X86_OP_REG ? PartOf(operand.reg).index : -1; }

bool SameMemory(const cs_x86_op& a, const cs_x86_op& b) {
    return a.type == X86_OP_MEM && b.type == X86_OP_MEM && a.size == b.size && a.mem.base == b.mem.base &&
           a.mem.index == b.mem.index && a.mem.scale == b.mem.scale && a.mem.disp == b.mem.disp &&
           a.mem.segment == b.mem.segment;
}

// The symbol of a memory operand's address: table + index * scale, with the index (or the
// scaled index, or a pointer into the table) and the table's address in either register or
// the displacement. None for any other form.
Symbol AddressOf(const cs_insn& insn, const x86_op_mem& mem, const Registers& registers) {
    if (mem.segment != X86_REG_INVALID) return {};
    std::optional<std::uint64_t> table;
    std::optional<int> scale;
    std::optional<Symbol> pointer;
    if (mem.base == X86_REG_RIP) {
        if (mem.index != X86_REG_INVALID) return {};
        table = insn.address + insn.size + static_cast<std::uint64_t>(mem.disp);
    } else if (mem.disp != 0) {
        table = static_cast<std::uint64_t>(mem.disp) & (insn.detail->x86.addr_size == 4 ? 0xFFFFFFFFu : ~std::uint64_t{0});
    }
    const std::pair<unsigned, int> terms[] = {{mem.base, 1}, {mem.index, mem.scale}};
    for (const auto& [reg, times] : terms) {
        if (reg == X86_REG_INVALID || reg == X86_REG_RIP) continue;
        const int index = PartOf(reg).index;
        if (index < 0) return {};
        const Symbol& held = registers[static_cast<std::size_t>(index)];
        if (held.kind == Symbol::Kind::Index && !scale) {
            scale = times;
        } else if (held.kind == Symbol::Kind::Scaled && times == 1 && !scale) {
            scale = held.scale;
        } else if (held.kind == Symbol::Kind::Address && times == 1 && !table) {
            table = held.table;
        } else if (held.kind == Symbol::Kind::EntryPointer && times == 1 && !pointer) {
            pointer = held;
        } else {
            return {};
        }
    }
    if (pointer) return table || scale ? Symbol{} : *pointer;
    if (!table || !scale) return {};
    Symbol entry;
    entry.kind = Symbol::Kind::EntryPointer;
    entry.table = *table;
    entry.scale = *scale;
    return entry;
}

// The symbol a mov, movzx or movsxd from operand 1 (holding `in`; `key` is the checked
// memory key) gives a `bits`-wide register; nullopt when it is no step of a table's address.
std::optional<Symbol> Moved(const cs_insn& insn, const cs_x86_op& key, const Registers& registers, const Symbol& in,
                            int bits) {
    const cs_x86& x86 = insn.detail->x86;
    const cs_x86_op* op = x86.operands;
    if (x86.op_count != 2) return std::nullopt;
    // A key in memory is read again (no step writes memory); a key in a register is followed
    // in `registers`, which a step that overwrites it updates.
    const bool fromKey = SameMemory(op[1], key);
    // The key as read: whole where the check compared all of it (or on x86).
    const Symbol::Kind source =
        fromKey ? (key.size == 8 || x86.addr_size == 4 ? Symbol::Kind::Index : Symbol::Kind::Index32) : in.kind;
    Symbol result;
    if (source == Symbol::Kind::Index || source == Symbol::Kind::Index32) {
        if (bits < 32) return std::nullopt;
        // A 32-bit write zero-extends; a sign extension of an index checked as
        // unsigned keeps it (it is far below 2^31 once the check passed).
        result.kind = bits == 32 || insn.id == X86_INS_MOVSXD ? Symbol::Kind::Index : source;
    } else if (op[1].type == X86_OP_MEM && op[1].size == 4 && (bits == 32 || insn.id == X86_INS_MOVSXD)) {
        result = AddressOf(insn, op[1].mem, registers);
        if (result.kind != Symbol::Kind::EntryPointer || result.scale != 4) return std::nullopt;
        result.kind = Symbol::Kind::Entry;
        result.signedEntry = insn.id == X86_INS_MOVSXD;
    } else if (insn.id == X86_INS_MOV && in.kind != Symbol::Kind::None && bits == PartOf(op[1].reg).bits) {
        result = in;
    } else {
        return std::nullopt;
    }
    return result;
}

// The symbol a lea gives: the table's address, the scaled index, or a pointer to an entry;
// nullopt for any other address.
std::optional<Symbol> Loaded(const cs_insn& insn, const Registers& registers) {
    const cs_x86& x86 = insn.detail->x86;
    if (x86.op_count != 2) return std::nullopt;
    const x86_op_mem& mem = x86.operands[1].mem;
    Symbol result;
    if (mem.base == X86_REG_RIP || (mem.base == X86_REG_INVALID && mem.index == X86_REG_INVALID)) {
        result.kind = Symbol::Kind::Address;
        if (mem.base == X86_REG_RIP) {
            result.table = insn.address + insn.size + static_cast<std::uint64_t>(mem.disp);
        } else {
            result.table = static_cast<std::uint64_t>(mem.disp) & 0xFFFFFFFFu;
        }
    } else if (mem.base == X86_REG_INVALID && mem.disp == 0 && PartOf(mem.index).index >= 0 &&
               IsIndex(registers[static_cast<std::size_t>(PartOf(mem.index).index)])) {
        result.kind = Symbol::Kind::Scaled;
        result.scale = mem.scale;
    } else {
        result = AddressOf(insn, mem, registers);
        if (result.kind != Symbol::Kind::EntryPointer) return std::nullopt;
    }
    return result;
}

// The symbol "shl out, n" gives an index in `out`: the index scaled by 2^n, n at most 3.
std::optional<Symbol> Shifted(const cs_insn& insn, const Symbol& out) {
    const cs_x86& x86 = insn.detail->x86;
    const cs_x86_op* op = x86.operands;
    if (x86.op_count != 2 || op[1].type != X86_OP_IMM || !IsIndex(out) || op[1].imm > 3) return std::nullopt;
    Symbol result;
    result.kind = Symbol::Kind::Scaled;
    result.scale = 1 << op[1].imm;
    return result;
}

// The symbol "add out, in" gives a `bits`-wide `out`: the scaled index plus the table's
// address, or a base plus a sign-extended entry.
std::optional<Symbol> Added(const cs_insn& insn, const Symbol& out, const Symbol& in, int bits) {
    const cs_x86& x86 = insn.detail->x86;
    const cs_x86_op* op = x86.operands;
    if (x86.op_count != 2) return std::nullopt;
    Symbol result;
    if (op[1].type == X86_OP_IMM && out.kind == Symbol::Kind::Scaled) {
        result.kind = Symbol::Kind::EntryPointer;
        result.table = static_cast<std::uint64_t>(op[1].imm) & 0xFFFFFFFFu;
        result.scale = out.scale;
    } else if (bits == 64 && ((out.kind == Symbol::Kind::Entry && out.signedEntry && in.kind == Symbol::Kind::Address) ||
                              (in.kind == Symbol::Kind::Entry && in.signedEntry && out.kind == Symbol::Kind::Address))) {
        const Symbol& entry = out.kind == Symbol::Kind::Entry ? out : in;
        result.kind = Symbol::Kind::Target;
        result.table = entry.table;
        result.base = out.kind == Symbol::Kind::Address ? out.table : in.table;
    } else {
        return std::nullopt;
    }
    return result;
}

// cdqe: rax from eax, sign-extended. False unless rax holds the index or an entry.
bool ExtendRax(Registers& registers) {
    Symbol& rax = registers[Rax];
    if (rax.kind == Symbol::Kind::Index32) rax.kind = Symbol::Kind::Index;
    if (rax.kind == Symbol::Kind::Entry) rax.signedEntry = true;
    return rax.kind == Symbol::Kind::Index || rax.kind == Symbol::Kind::Entry;
}

// Applies `insn` (between the check and the jump) to `registers`; false when it is none of
// the steps a table's address computation takes (the path is then not followed).
bool Step(const cs_insn& insn, const cs_x86_op& key, Registers& registers) {
    const cs_x86& x86 = insn.detail->x86;
    const cs_x86_op* op = x86.operands;
    if (insn.id == X86_INS_NOP) return true;
    if (insn.id == X86_INS_CDQE) return ExtendRax(registers);
    const int target = x86.op_count > 0 ? RegisterOf(op[0]) : -1;
    if (target < 0) return false;
    Symbol& out = registers[static_cast<std::size_t>(target)];
    const int bits = PartOf(op[0].reg).bits;
    const Symbol in = x86.op_count > 1 && RegisterOf(op[1]) >= 0 ? registers[static_cast<std::size_t>(RegisterOf(op[1]))] : Symbol{};
    std::optional<Symbol> result;
    switch (insn.id) {
        case X86_INS_MOV:
        case X86_INS_MOVSXD:
        case X86_INS_MOVZX: result = Moved(insn, key, registers, in, bits); break;
        case X86_INS_LEA: result = Loaded(insn, registers); break;
        case X86_INS_SHL: result = Shifted(insn, out); break;
        case X86_INS_ADD: result = Added(insn, out, in, bits); break;
        default: return false;
    }
    if (!result) return false;
    out = *result;
    return true;
}

// The entry count the check "cmp key, bound" with the branch `branchId` past it leaves on its
// fall-through.
std::optional<std::uint64_t> EntriesBelowBound(const cs_insn& compare, unsigned branchId) {
    const cs_x86& x86 = compare.detail->x86;
    if (compare.id != X86_INS_CMP || x86.op_count != 2 || x86.operands[1].type != X86_OP_IMM) return std::nullopt;
    const auto bound = static_cast<std::uint64_t>(x86.operands[1].imm) & (x86.operands[0].size >= 8 ? ~std::uint64_t{0} : 0xFFFFFFFFu);
    std::uint64_t entries = 0;
    if (branchId == X86_INS_JA) {
        entries = bound + 1;
    } else if (branchId == X86_INS_JAE) {
        entries = bound;
    } else {
        return std::nullopt;
    }
    if (entries == 0 || entries > MostEntries) return std::nullopt;
    return entries;
}

// Whether the path before the check (`run` up to `before`) last wrote the 64-bit register
// `index` with a 32-bit result, which clears its upper half: then its checked low half is all
// of it. False when the last instruction naming it does anything else.
bool UpperHalfClear(CapstoneDecoder& decoder, const std::vector<std::uint64_t>& run, std::size_t before, int index) {
    while (before-- > 0) {
        const cs_insn* insn = decoder.Decode(run[before], 1);
        if (insn == nullptr) return false;
        const cs_x86& x86 = insn->detail->x86;
        bool names = false;
        for (std::uint8_t i = 0; i < x86.op_count; ++i) {
            const cs_x86_op& op = x86.operands[i];
            names = names || (op.type == X86_OP_REG && PartOf(op.reg).index == index) ||
                    (op.type == X86_OP_MEM && (PartOf(op.mem.base).index == index || PartOf(op.mem.index).index == index));
        }
        if (!names) continue;
        switch (insn->id) {
            case X86_INS_MOV:
            case X86_INS_MOVZX:
            case X86_INS_AND:
            case X86_INS_ADD:
            case X86_INS_SUB:
            case X86_INS_OR:
            case X86_INS_XOR:
            case X86_INS_LEA:
            case X86_INS_SHR:
            case X86_INS_SHL:
                return x86.op_count == 2 && x86.operands[0].type == X86_OP_REG && x86.operands[0].size == 4 &&
                       PartOf(x86.operands[0].reg).index == index;
            default: return false;
        }
    }
    return false;
}

// The latest bound check on `run` before its jump: "cmp key, bound" and an unsigned branch
// past the bound.
struct Check {
    std::size_t guard = 0;  // the branch's place in the run; the compare is just before
    std::uint64_t entries = 0;
    cs_x86_op key{};
};

// The check on `run`, decoded through `decoder`; nullopt when there is none or an
// instruction before it does not decode.
std::optional<Check> FindCheck(CapstoneDecoder& decoder, const std::vector<std::uint64_t>& run) {
    std::size_t guard = run.size() - 1;
    while (guard-- > 1) {
        const cs_insn* branch = decoder.Decode(run[guard], 1);
        if (branch == nullptr) return std::nullopt;
        const unsigned branchId = branch->id;
        if (branchId != X86_INS_JA && branchId != X86_INS_JAE) continue;
        const cs_insn* compare = decoder.Decode(run[guard - 1], 1);
        if (compare == nullptr) return std::nullopt;
        const std::optional<std::uint64_t> entries = EntriesBelowBound(*compare, branchId);
        if (!entries) return std::nullopt;
        return Check{guard, *entries, compare->detail->x86.operands[0]};
    }
    return std::nullopt;
}

// The registers as the check leaves them: a register key holds the index (whole, or in its
// low half where its upper half is not known clear); a memory key is read again by the steps.
// False for a key of any other form.
bool SeedIndex(CapstoneDecoder& decoder, const Program& program, const std::vector<std::uint64_t>& run,
               const Check& check, Registers& registers) {
    const cs_x86_op& key = check.key;
    if (key.type == X86_OP_REG) {
        const RegisterPart part = PartOf(key.reg);
        if (part.index < 0 || part.shift != 0 || part.bits < 32) return false;
        const bool whole = part.bits == 64 || program.PointerBits() != 64 || UpperHalfClear(decoder, run, check.guard - 1, part.index);
        registers[static_cast<std::size_t>(part.index)].kind = whole ? Symbol::Kind::Index : Symbol::Kind::Index32;
        return true;
    }
    return key.type == X86_OP_MEM && key.size >= 4;
}

// How the jump at the end of `run` reads its target: an Entry or a Target symbol, through a
// register holding the target or through the table itself; None for anything else.
Symbol HowJumped(CapstoneDecoder& decoder, const Program& program, const std::vector<std::uint64_t>& run,
                 const Registers& registers) {
    const cs_insn* jump = decoder.Decode(run.back(), 1);
    if (jump == nullptr || jump->id != X86_INS_JMP || jump->detail->x86.op_count != 1) return {};
    const cs_x86_op& through = jump->detail->x86.operands[0];
    Symbol how;
    const int pointerBytes = program.PointerBits() / 8;
    if (through.type == X86_OP_REG && RegisterOf(through) >= 0) {
        how = registers[static_cast<std::size_t>(RegisterOf(through))];
        if (how.kind == Symbol::Kind::Entry && (program.PointerBits() == 64 || how.signedEntry)) return {};
    } else if (through.type == X86_OP_MEM) {
        how = AddressOf(*jump, through.mem, registers);
        if (how.kind != Symbol::Kind::EntryPointer || how.scale != pointerBytes) return {};
        how.kind = Symbol::Kind::Entry;
    }
    if (how.kind != Symbol::Kind::Entry && how.kind != Symbol::Kind::Target) return {};
    return how;
}

// The `entries` targets of the table `how` reads, from `program`'s file: nullopt unless the
// table lies whole in one section the program cannot write and every target is code.
std::optional<std::vector<std::uint64_t>> ReadTargets(const Program& program, const Symbol& how, std::uint64_t entries) {
    const int entryBytes = how.kind == Symbol::Kind::Target ? 4 : how.scale;
    const std::uint64_t end = how.table + entries * static_cast<std::uint64_t>(entryBytes);
    const auto span = program.SectionSpan(how.table);
    if (!span || end > span->second || program.IsWritable(how.table)) return std::nullopt;
    std::vector<std::uint64_t> targets;
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint64_t at = how.table + k * static_cast<std::uint64_t>(entryBytes);
        const std::optional<std::uint32_t> low = program.InitialWord(at);
        const std::optional<std::uint32_t> high = entryBytes == 8 ? program.InitialWord(at + 4) : std::optional<std::uint32_t>(0);
        if (!low || !high) return std::nullopt;
        const std::uint64_t target = how.kind == Symbol::Kind::Target
                                         ? how.base + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(*low)))
                                         : (std::uint64_t{*high} << 32) | *low;
        if (!program.IsCode(target)) return std::nullopt;
        targets.push_back(target);
    }
    return targets;
}

}  // namespace

std::optional<JumpTable> ReadJumpTable(CapstoneDecoder& decoder, const Program& program, const std::vector<std::uint64_t>& run) {
    if (run.size() < 3) return std::nullopt;
    const std::optional<Check> check = FindCheck(decoder, run);
    if (!check) return std::nullopt;
    Registers registers{};
    if (!SeedIndex(decoder, program, run, *check, registers)) return std::nullopt;
    for (std::size_t at = check->guard + 1; at + 1 < run.size(); ++at) {
        const cs_insn* insn = decoder.Decode(run[at], 1);
        if (insn == nullptr || !Step(*insn, check->key, registers)) return std::nullopt;
    }
    const Symbol how = HowJumped(decoder, program, run, registers);
    if (how.kind == Symbol::Kind::None) return std::nullopt;
    std::optional<std::vector<std::uint64_t>> targets = ReadTargets(program, how, check->entries);
    if (!targets) return std::nullopt;
    JumpTable table;
    table.compare = run[check->guard - 1];
    table.guard = run[check->guard];
    table.targets = std::move(*targets);
    return table;
}

}  // namespace quorlinde::analysis::x86
