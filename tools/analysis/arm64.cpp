// ARM64: decoding, terminators, the linker's stubs, the linear sweep, and how operands name
// registers, stack slots and globals.
#include "tools/analysis/arm64.h"

#include "tools/analysis/instruction_sets.h"

#include <array>
#include <string_view>

namespace quorlinde::analysis {

namespace arm64 {

RegisterPart PartOf(unsigned reg) {
    if (reg >= ARM64_REG_W0 && reg <= ARM64_REG_W30) return {static_cast<int>(reg - ARM64_REG_W0), 32};
    if (reg >= ARM64_REG_X0 && reg <= ARM64_REG_X28) return {static_cast<int>(reg - ARM64_REG_X0), 64};
    if (reg == ARM64_REG_X29) return {29, 64};
    if (reg == ARM64_REG_X30) return {30, 64};
    if (reg == ARM64_REG_SP) return {Sp, 64};
    if (reg == ARM64_REG_WSP) return {Sp, 32};
    return {};
}

bool IsZeroRegister(unsigned reg) { return reg == ARM64_REG_WZR || reg == ARM64_REG_XZR; }

std::uint64_t ShiftedImmediate(const cs_arm64_op& operand) {
    const auto value = static_cast<std::uint64_t>(operand.imm);
    return operand.shift.type == ARM64_SFT_LSL ? value << operand.shift.value : value;
}

int BytesOf(unsigned reg) {
    return (reg >= ARM64_REG_W0 && reg <= ARM64_REG_W30) || reg == ARM64_REG_WZR || reg == ARM64_REG_WSP ? 4 : 8;
}

}  // namespace arm64

namespace {

using namespace arm64;

// The linker's code that names an import slot: the stub (StubSlot) reads it with its second
// instruction, 4 bytes in; a delay-load thunk ("adrp x17, page; add x17, x17, #offset; b
// tail") names it within its first 8 bytes.
constexpr LinkerCode LinkerArm64 = {4, 8};

// Whether `insn` may write memory: any store, exclusive or atomic access; the plain loads
// (ld*, but for the atomic read-modify-writes) and prefetches only read.
bool MayWriteMemory(const cs_insn& insn) {
    const std::string_view mnemonic = insn.mnemonic;
    if (mnemonic.rfind("prfm", 0) == 0 || mnemonic.rfind("prfum", 0) == 0) return false;
    if (mnemonic.rfind("ld", 0) != 0) return true;
    for (const char* atomic : {"ldadd", "ldclr", "ldeor", "ldset", "ldsmax", "ldsmin", "ldumax", "ldumin"}) {
        if (mnemonic.rfind(atomic, 0) == 0) return true;
    }
    return false;
}

// Whether the memory operand `memoryOperand` is post-indexed by an immediate (the operand
// after it), which leaves its displacement for the write-back alone.
bool PostIndexed(const cs_arm64& arm, int memoryOperand) {
    return arm.writeback && memoryOperand + 1 < arm.op_count && arm.operands[memoryOperand + 1].type == ARM64_OP_IMM;
}

}  // namespace

std::optional<std::uint64_t> Arm64::StubSlot(std::uint64_t address) {
    const cs_insn* insn = decoder_.Decode(address, 1);
    if (insn == nullptr || insn->id != ARM64_INS_ADRP || insn->detail->arm64.operands[0].reg != ARM64_REG_X16) {
        return std::nullopt;
    }
    const auto page = static_cast<std::uint64_t>(insn->detail->arm64.operands[1].imm);
    insn = decoder_.Decode(address + 4, 1);
    if (insn == nullptr || insn->id != ARM64_INS_LDR || insn->detail->arm64.op_count != 2 ||
        insn->detail->arm64.operands[0].reg != ARM64_REG_X16 ||
        insn->detail->arm64.operands[1].type != ARM64_OP_MEM || insn->detail->arm64.operands[1].mem.base != ARM64_REG_X16) {
        return std::nullopt;
    }
    const std::uint64_t slot = page + static_cast<std::uint64_t>(insn->detail->arm64.operands[1].mem.disp);
    insn = decoder_.Decode(address + 8, 1);
    if (insn == nullptr || insn->id != ARM64_INS_BR || insn->detail->arm64.operands[0].reg != ARM64_REG_X16) {
        return std::nullopt;
    }
    return slot;
}


LinkerCode Arm64::Linker() const { return LinkerArm64; }

// "ret" through the link register for the check; ARM64 has no dispatch.
bool Arm64::IsGuardStandIn(std::uint64_t address, bool dispatch) {
    const cs_insn* insn = decoder_.Decode(address, 1);
    if (dispatch || insn == nullptr || insn->id != ARM64_INS_RET) return false;
    const cs_arm64& arm = insn->detail->arm64;
    return arm.op_count == 0 || (arm.operands[0].type == ARM64_OP_REG && arm.operands[0].reg == ARM64_REG_X30);
}

void Arm64::Sweep(std::uint64_t start, std::string_view bytes, std::uint64_t& budget,
                  const std::function<void(const Swept&)>& visit) {
    std::array<std::optional<std::uint64_t>, 32> pages{};  // registers set by adrp, within straight-line code
    Swept swept;
    // Instructions are 4 bytes: what is none is stepped over 4 bytes at a time.
    ForEachInstruction(start, bytes, 4, budget, [&](const cs_insn& insn, const Decoded& decoded) {
        swept.decoded = decoded;
        swept.padding = insn.id == ARM64_INS_NOP || insn.id == ARM64_INS_BRK;
        swept.references.clear();
        const cs_arm64& arm = insn.detail->arm64;
        auto page = [&](unsigned reg) -> std::optional<std::uint64_t> {
            const int index = PartOf(reg).index;
            return index >= 0 ? pages[static_cast<std::size_t>(index)] : std::nullopt;
        };
        const int target = arm.op_count > 0 && arm.operands[0].type == ARM64_OP_REG ? PartOf(arm.operands[0].reg).index : -1;
        std::optional<std::uint64_t> named;
        if (insn.id == ARM64_INS_ADRP && arm.op_count == 2) {
            named = static_cast<std::uint64_t>(arm.operands[1].imm);
        } else if (insn.id == ARM64_INS_ADR && arm.op_count == 2) {
            named = static_cast<std::uint64_t>(arm.operands[1].imm);
            swept.references.push_back({*named, 0, false, false, false});
        } else if (insn.id == ARM64_INS_ADD && arm.op_count == 3 && arm.operands[2].type == ARM64_OP_IMM &&
                   arm.operands[1].type == ARM64_OP_REG && page(arm.operands[1].reg)) {
            named = *page(arm.operands[1].reg) + ShiftedImmediate(arm.operands[2]);
            swept.references.push_back({*named, 0, false, false, false});
        }
        for (std::uint8_t i = 0; i < arm.op_count; ++i) {
            const cs_arm64_op& op = arm.operands[i];
            if (op.type != ARM64_OP_MEM || !page(op.mem.base)) continue;
            const bool exact = op.mem.index == ARM64_REG_INVALID;
            swept.references.push_back({*page(op.mem.base) + static_cast<std::uint64_t>(op.mem.disp), BytesOf(arm.operands[0].reg),
                                        true, MayWriteMemory(insn), exact});
        }
        if (swept.decoded.flow != Flow::Next) pages.fill(std::nullopt);
        if (target >= 0) pages[static_cast<std::size_t>(target)] = named;
        visit(swept);
    });
}

Flow Arm64::FlowOf(const cs_insn& insn, std::optional<std::uint64_t>& target) const {
    const cs_arm64& arm = insn.detail->arm64;
    if (arm.op_count > 0 && arm.operands[arm.op_count - 1].type == ARM64_OP_IMM) {
        target = static_cast<std::uint64_t>(arm.operands[arm.op_count - 1].imm);
    }
    switch (insn.id) {
        case ARM64_INS_BL: return Flow::Call;
        case ARM64_INS_BLR: return Flow::Call;
        case ARM64_INS_B: return arm.cc == ARM64_CC_INVALID || arm.cc == ARM64_CC_AL ? Flow::Jump : Flow::Branch;
        case ARM64_INS_CBZ:
        case ARM64_INS_CBNZ:
        case ARM64_INS_TBZ:
        case ARM64_INS_TBNZ: return Flow::Branch;
        case ARM64_INS_BR: return Flow::IndirectJump;
        case ARM64_INS_RET: return Flow::Return;
        case ARM64_INS_BRK:
        case ARM64_INS_HLT: return Flow::Stop;
        default: target.reset(); return Flow::Next;
    }
}

Value Arm64::ReadRegister(const State& state, unsigned reg) const {
    if (IsZeroRegister(reg)) return Value::Constant(0, 64);
    const RegisterPart part = PartOf(reg);
    if (part.index < 0) return {};
    Value value = Narrowed(state.registers[static_cast<std::size_t>(part.index)], part.bits, 64);
    if (value.kind == ValueKind::Constant) value.throughRegister = true;
    return value;
}

// A write of a wN register clears the upper half.
void Arm64::WriteRegister(State& state, unsigned reg, const Value& value) const {
    const RegisterPart part = PartOf(reg);
    if (part.index < 0) return;
    state.written |= 1u << part.index;
    // Arithmetic the analysis does not follow may turn a stack address into any other.
    if (part.index != Sp && part.index != FramePointer) state.MarkEscaped(value);
    state.registers[static_cast<std::size_t>(part.index)] = part.bits == 64 ? value : WrittenAs32Bits(value);
}

Value Arm64::Operand(const cs_arm64_op& op, const State& state, Events& events) const {
    if (op.type == ARM64_OP_IMM) return events.Address(ShiftedImmediate(op), 64);
    if (op.type == ARM64_OP_REG) return ReadRegister(state, op.reg);
    return {};
}

// The location of a memory operand, as `state` stands before any write-back. Reads only.
Location Arm64::Where(const cs_arm64& arm, int memoryOperand, const State& state) const {
    const arm64_op_mem& mem = arm.operands[memoryOperand].mem;
    const RegisterPart base = PartOf(mem.base);
    if (base.index < 0) return {};
    const Value& held = state.registers[static_cast<std::size_t>(base.index)];
    // A stack address plus an index: some slot of that frame, before or after the address.
    if (mem.index != ARM64_REG_INVALID) {
        return held.kind == ValueKind::StackAddress ? Location{Location::Kind::Frame, held.number, 0, 0} : Location{};
    }
    const std::int64_t displacement = PostIndexed(arm, memoryOperand) ? 0 : mem.disp;
    if (held.kind == ValueKind::StackAddress) return {Location::Kind::Stack, held.number, held.offset + displacement, 0};
    if (held.kind == ValueKind::GlobalAddress || held.IsConstant(64)) {
        return {Location::Kind::Global, 0, 0, held.number + static_cast<std::uint64_t>(displacement)};
    }
    return {};
}

// The location of a memory operand, applying a pre- or post-indexed write-back to the
// base register: a stack address moves by the step, anything else (or a step by a
// register) becomes unknown.
Location Arm64::Locate(const cs_arm64& arm, int memoryOperand, State& state) const {
    const Location location = Where(arm, memoryOperand, state);
    const RegisterPart base = PartOf(arm.operands[memoryOperand].mem.base);
    if (!arm.writeback || base.index < 0) return location;
    Value& held = state.registers[static_cast<std::size_t>(base.index)];
    const bool byRegister = memoryOperand + 1 < arm.op_count && arm.operands[memoryOperand + 1].type == ARM64_OP_REG;
    const std::int64_t step = PostIndexed(arm, memoryOperand) ? arm.operands[memoryOperand + 1].imm
                                                              : arm.operands[memoryOperand].mem.disp;
    if (held.kind == ValueKind::StackAddress && !byRegister) {
        held.offset += step;
    } else {
        held = {};
    }
    state.written |= 1u << base.index;
    return location;
}

std::unique_ptr<InstructionSet> MakeArm64(const Program& program) { return IfOpened(std::make_unique<Arm64>(program)); }

}  // namespace quorlinde::analysis
