// ARM64: the transfer function, one handler per instruction family, chosen by a table keyed
// by Capstone's instruction id. An instruction without a handler, or in a form its handler
// does not compute, is applied as the instruction model says (Conservatively).
#include "tools/analysis/arm64.h"

#include <array>

namespace quorlinde::analysis {
namespace {

using namespace arm64;

bool IsGeneral(unsigned reg) { return PartOf(reg).index >= 0 || IsZeroRegister(reg); }

bool ToRegister(const cs_arm64& arm) { return arm.op_count > 0 && arm.operands[0].type == ARM64_OP_REG; }

}  // namespace

// What no rule of Transfer computes, as the instruction model says (never as Capstone's
// access flags do): every register the instruction names, and those the model says it writes
// unnamed, become unknown; a base register's write-back is applied; its memory operands are
// written with an unknown value unless it only loads. LoadStrings' address in any of them is
// reported as escaping first.
void Arm64::Conservatively(State& state, Events& events) const {
    const InstructionEffect effect = arm64::EffectOf(*insn_);
    if (effect.touch == Touch::Nothing || effect.touch == Touch::ReadsOnly) return;
    const cs_arm64& arm = insn_->detail->arm64;
    std::uint32_t forgotten = effect.implicitWrites;
    // A load's destination registers (those before its memory operand) are written, never read.
    std::uint32_t destinationsOnly = 0;
    bool beforeMemory = effect.touch == Touch::ReadsMemory;
    for (std::uint8_t i = 0; i < arm.op_count; ++i) {
        const cs_arm64_op& op = arm.operands[i];
        if (op.type == ARM64_OP_MEM) beforeMemory = false;
        if (op.type == ARM64_OP_REG && PartOf(op.reg).index >= 0 && beforeMemory) destinationsOnly |= 1u << PartOf(op.reg).index;
        if (op.type == ARM64_OP_REG && PartOf(op.reg).index >= 0) forgotten |= 1u << PartOf(op.reg).index;
        if (op.type != ARM64_OP_MEM) continue;
        const int bytes = arm64::AccessedBytes(*insn_);
        ForgetMemory(Locate(arm, i, state), bytes, effect.touch == Touch::Writes ? bytes : 0, insn_->address, state, events);
    }
    ForgetRegisters(forgotten, destinationsOnly, insn_->address, state, events);
}

// mov and movz: the source's value (sp's as held); a constant copied from another register
// says so.
bool Arm64::Move(const Decoded&, State& state, Events& events) {
    const cs_arm64& arm = insn_->detail->arm64;
    const cs_arm64_op* op = arm.operands;
    if (!ToRegister(arm) || arm.op_count != 2) return false;
    const bool fromRegister = op[1].type == ARM64_OP_REG;
    const Value source = fromRegister && PartOf(op[1].reg).index == Sp ? state.registers[Sp] : Operand(op[1], state, events);
    const int target = PartOf(op[0].reg).index;
    if (target == Sp) {
        state.registers[Sp] = source;
    } else if (target >= 0) {
        WriteRegister(state, op[0].reg, source.kind == ValueKind::Constant ? Value::Constant(source.number, 64) : source);
        if (fromRegister && source.kind == ValueKind::Constant) state.registers[static_cast<std::size_t>(target)].throughRegister = true;
    }
    return true;
}

// movn: the immediate's complement.
bool Arm64::MoveNot(const Decoded&, State& state, Events&) {
    const cs_arm64& arm = insn_->detail->arm64;
    const cs_arm64_op* op = arm.operands;
    if (!ToRegister(arm) || arm.op_count != 2 || op[1].type != ARM64_OP_IMM) return false;
    WriteRegister(state, op[0].reg, Value::Constant(~ShiftedImmediate(op[1]), PartOf(op[0].reg).bits));
    return true;
}

// movk: 16 bits of a known constant replaced; unknown when the register is not one.
bool Arm64::MoveKeep(const Decoded&, State& state, Events&) {
    const cs_arm64& arm = insn_->detail->arm64;
    const cs_arm64_op* op = arm.operands;
    if (!ToRegister(arm) || arm.op_count != 2 || op[1].type != ARM64_OP_IMM) return false;
    const RegisterPart part = PartOf(op[0].reg);
    const Value held = part.index >= 0 ? state.registers[static_cast<std::size_t>(part.index)] : Value{};
    const unsigned shift = op[1].shift.type == ARM64_SFT_LSL ? op[1].shift.value : 0;
    const std::uint64_t mask = std::uint64_t{0xFFFF} << shift;
    const std::uint64_t bits = (static_cast<std::uint64_t>(op[1].imm) << shift) & mask;
    WriteRegister(state, op[0].reg, held.IsConstant(64) ? Value::Constant((held.number & ~mask) | bits, 64) : Value{});
    return true;
}

// adrp and adr: the address they state (a global's, unless the analysis names it otherwise).
bool Arm64::PageAddress(const Decoded&, State& state, Events& events) {
    const cs_arm64& arm = insn_->detail->arm64;
    const cs_arm64_op* op = arm.operands;
    if (!ToRegister(arm) || arm.op_count != 2 || op[1].type != ARM64_OP_IMM) return false;
    Value address = events.Address(static_cast<std::uint64_t>(op[1].imm), 64);
    if (address.kind == ValueKind::Constant) address = Value::Of(ValueKind::GlobalAddress, address.number);
    WriteRegister(state, op[0].reg, address);
    return true;
}

// add/sub of an immediate to an address or constant; and, orr, eor of an immediate
// (WithImmediate, which keeps the token through a mask of its ignored bit).
bool Arm64::Arithmetic(const Decoded&, State& state, Events& events) {
    const cs_arm64& arm = insn_->detail->arm64;
    if (arm.op_count != 3 || arm.operands[0].type != ARM64_OP_REG || arm.operands[1].type != ARM64_OP_REG ||
        arm.operands[2].type != ARM64_OP_IMM) {
        return false;
    }
    // sp by its value as held, never narrowed.
    const Value value = PartOf(arm.operands[1].reg).index == Sp ? state.registers[Sp] : ReadRegister(state, arm.operands[1].reg);
    const std::uint64_t imm = ShiftedImmediate(arm.operands[2]);
    Value result;
    if (insn_->id == ARM64_INS_ADD || insn_->id == ARM64_INS_SUB) {
        const std::uint64_t delta = insn_->id == ARM64_INS_ADD ? imm : ~imm + 1;
        if (value.kind == ValueKind::StackAddress) {
            result = Value::Stack(value.number, value.offset + static_cast<std::int64_t>(delta));
        } else if (value.kind == ValueKind::GlobalAddress) {
            result = events.Address(value.number + delta, 64);
            if (result.kind == ValueKind::Constant) result = Value::Of(ValueKind::GlobalAddress, value.number + delta);
        } else if (value.kind == ValueKind::Constant) {
            result = Value::Constant(value.number + delta, value.width);
        } else {
            result = Added(value, delta);
        }
    } else {
        const BitOperation operation = insn_->id == ARM64_INS_AND   ? BitOperation::And
                                       : insn_->id == ARM64_INS_ORR ? BitOperation::Or
                                                                    : BitOperation::Xor;
        result = WithImmediate(value, operation, imm);
    }
    if (PartOf(arm.operands[0].reg).index == Sp) {
        state.registers[Sp] = result;
    } else {
        WriteRegister(state, arm.operands[0].reg, result);
    }
    return true;
}

// csel (one of two registers), csinc and cinc (one, or the other plus one), cset (0 or 1):
// the join of the two values it may give. False for any other form.
bool Arm64::ConditionalSelect(const Decoded&, State& state, Events&) {
    const cs_arm64& arm = insn_->detail->arm64;
    const auto reg = [&](int i) { return arm.operands[i].type == ARM64_OP_REG; };
    const auto plusOne = [](const Value& value) {
        return value.kind == ValueKind::Constant ? Value::Constant(value.number + 1, value.width) : Value{};
    };
    Value a, b;
    if ((insn_->id == ARM64_INS_CSEL || insn_->id == ARM64_INS_CSINC) && arm.op_count == 3 && reg(0) && reg(1) && reg(2)) {
        a = ReadRegister(state, arm.operands[1].reg);
        b = ReadRegister(state, arm.operands[2].reg);
        if (insn_->id == ARM64_INS_CSINC) b = plusOne(b);
    } else if (insn_->id == ARM64_INS_CINC && arm.op_count == 2 && reg(0) && reg(1)) {
        a = ReadRegister(state, arm.operands[1].reg);
        b = plusOne(a);
    } else if (insn_->id == ARM64_INS_CSET && arm.op_count == 1 && reg(0)) {
        a = Value::Constant(0, 64);
        b = Value::Constant(1, 64);
    } else {
        return false;
    }
    WriteRegister(state, arm.operands[0].reg, a.Known() && b.Known() ? Join(a, b) : Value{});
    return true;
}

bool Arm64::Compare(const Decoded& decoded, State& state, Events& events) {
    const cs_arm64& arm = insn_->detail->arm64;
    if (arm.op_count != 2) return false;
    events.Compare(decoded.address, Operand(arm.operands[0], state, events), Operand(arm.operands[1], state, events));
    return true;
}

// ldr/str/ldp/stp of general registers; false for any other form (vector registers, whose
// sizes differ, are the model's).
bool Arm64::LoadOrStore(const Decoded&, State& state, Events& events) {
    const cs_arm64& arm = insn_->detail->arm64;
    const bool pair = insn_->id == ARM64_INS_LDP || insn_->id == ARM64_INS_STP;
    const bool load = insn_->id == ARM64_INS_LDR || insn_->id == ARM64_INS_LDUR || insn_->id == ARM64_INS_LDP;
    const int memoryOperand = pair ? 2 : 1;
    if (arm.op_count <= memoryOperand || arm.operands[memoryOperand].type != ARM64_OP_MEM ||
        arm.operands[0].type != ARM64_OP_REG || arm.operands[memoryOperand - 1].type != ARM64_OP_REG ||
        !IsGeneral(arm.operands[0].reg) || !IsGeneral(arm.operands[memoryOperand - 1].reg)) {
        return false;
    }
    const int bytes = BytesOf(arm.operands[0].reg);
    std::array<Value, 2> stored{};
    for (int i = 0; i < memoryOperand; ++i) stored[static_cast<std::size_t>(i)] = ReadRegister(state, arm.operands[i].reg);
    const Location location = Locate(arm, memoryOperand, state);
    for (int i = 0; i < memoryOperand; ++i) {
        Location at = location;
        at.offset += i * bytes;
        at.address += static_cast<std::uint64_t>(i * bytes);
        if (load) {
            WriteRegister(state, arm.operands[i].reg, LoadFrom(at, bytes, state, events));
        } else {
            StoreTo(at, insn_->address, bytes, stored[static_cast<std::size_t>(i)], state, events);
        }
    }
    return true;
}

void Arm64::FollowCallOf(const Decoded& decoded, State& state, Events& events, bool tail) {
    const cs_arm64& arm = insn_->detail->arm64;
    const Value callee = decoded.target ? events.Address(*decoded.target, 64)
                         : arm.op_count == 1 ? ReadRegister(state, arm.operands[0].reg)
                                             : Value{};
    if (!tail && FollowGuardCheck(Convention, callee, state, events)) return;
    FollowCall(Convention, decoded.address, callee, state, events, tail);
}

bool Arm64::Call(const Decoded& decoded, State& state, Events& events) {
    FollowCallOf(decoded, state, events, false);
    return true;
}

// br: a jump through a register leaves the function.
bool Arm64::TailCall(const Decoded& decoded, State& state, Events& events) {
    FollowCallOf(decoded, state, events, true);
    return true;
}

// b to the linker's stub of an import is a tail call; any other jump or branch changes nothing.
bool Arm64::Jump(const Decoded& decoded, State& state, Events& events) {
    if (decoded.flow == Flow::Jump && decoded.target && events.IsStub(*decoded.target)) FollowCallOf(decoded, state, events, true);
    return true;
}

bool Arm64::Return(const Decoded& decoded, State& state, Events& events) {
    events.Returns(decoded.address, state.registers[0]);
    return true;
}

void Arm64::Transfer(const Decoded& decoded, State& state, Events& events) {
    static constexpr Rule Rules[] = {
        {ARM64_INS_MOV, &Arm64::Move},         {ARM64_INS_MOVZ, &Arm64::Move},
        {ARM64_INS_MOVN, &Arm64::MoveNot},     {ARM64_INS_MOVK, &Arm64::MoveKeep},
        {ARM64_INS_ADRP, &Arm64::PageAddress}, {ARM64_INS_ADR, &Arm64::PageAddress},
        {ARM64_INS_ADD, &Arm64::Arithmetic},   {ARM64_INS_SUB, &Arm64::Arithmetic},
        {ARM64_INS_AND, &Arm64::Arithmetic},   {ARM64_INS_ORR, &Arm64::Arithmetic},
        {ARM64_INS_EOR, &Arm64::Arithmetic},   {ARM64_INS_CSEL, &Arm64::ConditionalSelect},
        {ARM64_INS_CSINC, &Arm64::ConditionalSelect}, {ARM64_INS_CINC, &Arm64::ConditionalSelect},
        {ARM64_INS_CSET, &Arm64::ConditionalSelect},  {ARM64_INS_CMP, &Arm64::Compare},
        {ARM64_INS_LDR, &Arm64::LoadOrStore},  {ARM64_INS_LDUR, &Arm64::LoadOrStore},
        {ARM64_INS_LDP, &Arm64::LoadOrStore},  {ARM64_INS_STR, &Arm64::LoadOrStore},
        {ARM64_INS_STUR, &Arm64::LoadOrStore}, {ARM64_INS_STP, &Arm64::LoadOrStore},
        {ARM64_INS_BL, &Arm64::Call},          {ARM64_INS_BLR, &Arm64::Call},
        {ARM64_INS_BR, &Arm64::TailCall},      {ARM64_INS_B, &Arm64::Jump},
        {ARM64_INS_RET, &Arm64::Return},
    };
    static const std::vector<const Rule*> rules = IndexedById(Rules, ARM64_INS_ENDING);
    const Rule* rule = insn_->id < rules.size() ? rules[insn_->id] : nullptr;
    if (rule != nullptr && (this->*rule->handler)(decoded, state, events)) return;
    Conservatively(state, events);
}

}  // namespace quorlinde::analysis
