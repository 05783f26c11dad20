// x86 and x64: the transfer function, one handler per instruction family, chosen by a table
// keyed by Capstone's instruction id. An instruction without a handler, or in a form its
// handler does not compute, is applied as the instruction model says (Conservatively).
#include "tools/analysis/x86.h"

namespace quorlinde::analysis {
namespace {

using namespace x86;

// Bytes of one argument slot of a stdcall function, which removes its arguments itself.
constexpr int StdcallSlotBytes = 4;

// An index that adds nothing: none, or the zero register of "lea esi, [esi+eiz*1+0]".
bool NoIndex(unsigned reg) { return reg == X86_REG_INVALID || reg == X86_REG_EIZ || reg == X86_REG_RIZ; }

// The registers `detail` names as other operands than its destinations, or in an address.
std::uint32_t ReadRegisters(const cs_x86& detail, std::uint32_t destinations) {
    std::uint32_t read = 0;
    for (std::uint8_t i = 0; i < detail.op_count; ++i) {
        const cs_x86_op& op = detail.operands[i];
        if (op.type == X86_OP_REG && PartOf(op.reg).index >= 0 && i > 0) read |= Bit(PartOf(op.reg).index);
        if (op.type == X86_OP_MEM) {
            for (const unsigned reg : {static_cast<unsigned>(op.mem.base), static_cast<unsigned>(op.mem.index)}) {
                if (PartOf(reg).index >= 0) read |= Bit(PartOf(reg).index);
            }
        }
    }
    return read & destinations;
}

// The two-operand form "op register, immediate" on a register's low part.
bool RegisterAndImmediate(const cs_x86& x86) {
    return x86.op_count == 2 && x86.operands[0].type == X86_OP_REG && x86.operands[1].type == X86_OP_IMM &&
           PartOf(x86.operands[0].reg).index >= 0 && PartOf(x86.operands[0].reg).shift == 0;
}

// `a` op `b` for two constants of `bits` bits (add, sub, and, or, xor, shl, shr, sar, imul),
// cut to `bits`; nullopt for another instruction.
std::optional<std::uint64_t> OnConstants(unsigned id, std::uint64_t a, std::uint64_t b, int bits) {
    const std::uint64_t mask = LowBits(bits);
    const unsigned count = static_cast<unsigned>(b & (bits == 64 ? 63 : 31));
    switch (id) {
        case X86_INS_ADD: return (a + b) & mask;
        case X86_INS_SUB: return (a - b) & mask;
        case X86_INS_AND: return a & b & mask;
        case X86_INS_OR: return (a | b) & mask;
        case X86_INS_XOR: return (a ^ b) & mask;
        case X86_INS_IMUL: return (a * b) & mask;
        case X86_INS_SHL:
        case X86_INS_SAL: return (a << count) & mask;
        case X86_INS_SHR: return ((a & mask) >> count) & mask;
        case X86_INS_SAR: {
            const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
            const std::uint64_t value = a & mask;
            std::uint64_t shifted = value >> count;
            if (value & sign) shifted |= mask & ~(mask >> count);
            return shifted & mask;
        }
        default: return std::nullopt;
    }
}

}  // namespace

// What no rule of Transfer computes, as the instruction model says (never as Capstone's
// access flags do): every general register the instruction names, and those the model says
// it writes unnamed, become unknown; its memory operands are written with an unknown value.
// LoadStrings' address in any of them is reported as escaping first.
void X86::Conservatively(State& state, Events& events) const {
    const InstructionEffect effect = EffectOf(*insn_);
    if (effect.touch == Touch::Nothing || effect.touch == Touch::ReadsOnly) return;
    const cs_x86& detail = insn_->detail->x86;
    std::uint32_t forgotten = effect.implicitWrites;
    // A load's destination register is written, never read (its full width, as movsx and
    // movsxd write it).
    std::uint32_t destinationsOnly = 0;
    if (effect.touch == Touch::ReadsMemory && detail.op_count > 0 && detail.operands[0].type == X86_OP_REG &&
        PartOf(detail.operands[0].reg).index >= 0 && PartOf(detail.operands[0].reg).bits >= 32) {
        destinationsOnly = Bit(PartOf(detail.operands[0].reg).index);
    }
    for (std::uint8_t i = 0; i < detail.op_count; ++i) {
        const cs_x86_op& op = detail.operands[i];
        if (op.type == X86_OP_REG && PartOf(op.reg).index >= 0) forgotten |= Bit(PartOf(op.reg).index);
        if (op.type != X86_OP_MEM) continue;
        const int extent = effect.unknownExtent || op.size == 0 ? UnknownExtent : op.size;
        ForgetMemory(Locate(*insn_, op.mem, state), op.size, effect.touch == Touch::Writes ? extent : 0, insn_->address,
                     state, events);
    }
    ForgetRegisters(forgotten, destinationsOnly & ~ReadRegisters(detail, destinationsOnly), insn_->address, state, events);
}

// The value of lea's address `mem`: base + index * scale + displacement, when every term is
// a constant but one, which is a global's or stack address (or, with nothing added, any
// value, copied as mov copies it). Else Unknown.
Value X86::Effective(const x86_op_mem& mem, const State& state, Events& events) const {
    if (const std::optional<std::uint64_t> absolute = AbsoluteAddress(*insn_, mem)) {
        const Value address = events.Address(*absolute, FullBits());
        return address.kind == ValueKind::Constant ? Value::Of(ValueKind::GlobalAddress, *absolute) : address;
    }
    std::uint64_t added = static_cast<std::uint64_t>(mem.disp);
    std::optional<Value> address;
    const std::pair<unsigned, int> terms[] = {{mem.base, 1}, {mem.index, mem.scale}};
    for (const auto& [reg, scale] : terms) {
        if (NoIndex(reg)) continue;
        const RegisterPart part = PartOf(reg);
        if (part.index < 0) return {};
        const Value value = ReadRegister(state, reg);
        if (value.IsConstant(part.bits)) {
            added += value.number * static_cast<std::uint64_t>(scale);
        } else if (scale == 1 && !address && value.Known()) {
            address = value;
        } else {
            return {};
        }
    }
    added &= AddressMask();
    if (!address) {
        Value constant = Value::Constant(added, FullBits());
        constant.throughRegister = true;
        return constant;
    }
    if (added == 0) return *address;
    if (address->kind == ValueKind::StackAddress) {
        // On x86 the sum wraps at 32 bits: "lea eax, [ebp-0x1c]" goes down the stack.
        const std::int64_t delta = FullBits() == 32 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(added))
                                                    : static_cast<std::int64_t>(added);
        return Value::Stack(address->number, address->offset + delta);
    }
    if (address->kind == ValueKind::GlobalAddress) return Value::Of(ValueKind::GlobalAddress, (address->number + added) & AddressMask());
    return Added(*address, added);
}

void X86::Push(const Value& value, State& state, Events& events) const {
    Value& sp = state.registers[Rsp];
    if (sp.kind != ValueKind::StackAddress) {
        events.Escape(insn_->address, value, "pushed where the stack is not followed");
        return;
    }
    sp.offset -= pointerBytes_;
    state.Store(sp.number, sp.offset, pointerBytes_, value);
    // A push that gives back stack space the callee popped is no argument of the next call.
    if (state.readjustBytes > 0) {
        state.readjustBytes -= pointerBytes_;
    } else {
        state.pushedBytes += pointerBytes_;
    }
}

Value X86::Pop(State& state) const {
    Value& sp = state.registers[Rsp];
    if (sp.kind != ValueKind::StackAddress) return {};
    const Value value = state.Load(sp.number, sp.offset, pointerBytes_);
    sp.offset += pointerBytes_;
    return value;
}

// x86: the bytes a callee of unknown convention removes, judged from the caller's own code,
// which keeps its stack balanced: none when it removes the arguments itself ("add esp, N"
// next); after arguments moved into place, the stack space it takes back ("sub esp, N", or at
// -Os "push reg" for 4 bytes); else those pushed for the call.
int X86::GuessedPop(const State& state, const Decoded& decoded) {
    const cs_insn* next = decoder_.Decode(decoded.address + decoded.size, 1);
    const bool onStackPointer = next != nullptr && next->detail->x86.op_count == 2 &&
                                next->detail->x86.operands[0].type == X86_OP_REG &&
                                next->detail->x86.operands[0].reg == X86_REG_ESP &&
                                next->detail->x86.operands[1].type == X86_OP_IMM;
    if (onStackPointer && next->id == X86_INS_ADD) return 0;
    if (onStackPointer && next->id == X86_INS_SUB && state.pushedBytes == 0) {
        return static_cast<int>(next->detail->x86.operands[1].imm);
    }
    if (next != nullptr && next->id == X86_INS_PUSH && next->detail->x86.operands[0].type == X86_OP_REG && state.pushedBytes == 0) {
        return pointerBytes_;
    }
    return state.pushedBytes;
}

void X86::Call(const Decoded& decoded, State& state, Events& events, bool tail) {
    const cs_x86_op& target = insn_->detail->x86.operands[0];
    const Value callee = target.type == X86_OP_IMM ? events.Address(*decoded.target, FullBits()) : Read(target, state, events);
    // The guard's check pushes nothing and removes nothing: the stack is the call's that follows.
    if (!tail && FollowGuardCheck(convention_, callee, state, events)) return;
    const Events::CallOutcome outcome = FollowCall(convention_, decoded.address, callee, state, events, tail);
    if (tail) return;
    Value& sp = state.registers[Rsp];
    const int popped = outcome.poppedBytes       ? *outcome.poppedBytes
                       : outcome.systemArguments ? *outcome.systemArguments * StdcallSlotBytes
                                                 : GuessedPop(state, decoded);
    if (!is64_ && sp.kind == ValueKind::StackAddress) sp.offset += popped;
    // Arguments moved into stack space made once: the caller takes back the space the callee popped.
    state.readjustBytes = state.pushedBytes == 0 ? popped : 0;
    state.pushedBytes = 0;
}

// mov: the source's value into the destination.
bool X86::Move(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    if (x86.op_count != 2) return false;
    Write(x86.operands[0], Read(x86.operands[1], state, events), state, events);
    return true;
}

// cmovcc: one of the two values, the destination's or the source's.
bool X86::ConditionalMove(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    if (x86.op_count != 2 || x86.operands[0].type != X86_OP_REG) return false;
    const Value kept = ReadRegister(state, x86.operands[0].reg), moved = Read(x86.operands[1], state, events);
    WriteRegister(state, x86.operands[0].reg, kept.Known() && moved.Known() ? Join(kept, moved) : Value{});
    return true;
}

// setcc: 0 or 1, a value whose low bit only is open.
bool X86::SetOnCondition(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    if (x86.op_count != 1) return false;
    Write(x86.operands[0], Value::Of(ValueKind::EitherLowBit, 0, 8), state, events);
    return true;
}

// movzx: a constant (or one of two) read whole keeps its value at the wider width.
bool X86::ZeroExtend(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    if (x86.op_count != 2) return false;
    const cs_x86_op* op = x86.operands;
    const Value source = Read(op[1], state, events);
    const bool whole = (source.kind == ValueKind::Constant || source.kind == ValueKind::EitherLowBit) &&
                       source.width >= op[1].size * 8;
    Write(op[0], whole ? Value::Of(source.kind, source.number, op[0].size * 8) : Value{}, state, events);
    return true;
}

// The same operation on two constants, when a register's constant is combined with another
// register's, a memory operand's, an immediate shift count or imul's immediate: its result.
// Anything else is not this rule's.
bool X86::OnTwoConstants(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    const cs_x86_op* op = x86.operands;
    if (x86.op_count < 2 || x86.op_count > 3 || op[0].type != X86_OP_REG) return false;
    const RegisterPart part = PartOf(op[0].reg);
    if (part.index < 0 || part.shift != 0 || part.bits < 32) return false;
    // imul r, r/m, imm multiplies its second and third operands.
    const Value a = x86.op_count == 3 ? Read(op[1], state, events) : ReadRegister(state, op[0].reg);
    const Value b = Read(op[x86.op_count - 1], state, events);
    const bool shift = insn_->id == X86_INS_SHL || insn_->id == X86_INS_SAL || insn_->id == X86_INS_SHR || insn_->id == X86_INS_SAR;
    if (!a.IsConstant(part.bits) || !b.IsConstant(shift ? 8 : part.bits)) return false;
    const std::optional<std::uint64_t> result = OnConstants(insn_->id, a.number, b.number, part.bits);
    if (!result) return false;
    WriteRegister(state, op[0].reg, Value::Constant(*result, part.bits));
    return true;
}

// xor or sub of a register with itself gives 0; add, sub, and, or, xor with an immediate on
// the stack pointer (or any stack address) and on constants, and and of the token
// (WithImmediate); of two constants, their result (OnTwoConstants).
bool X86::Arithmetic(const Decoded& decoded, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    const cs_x86_op* op = x86.operands;
    const bool self = (insn_->id == X86_INS_XOR || insn_->id == X86_INS_SUB) && x86.op_count == 2 &&
                      op[0].type == X86_OP_REG && op[1].type == X86_OP_REG && op[0].reg == op[1].reg;
    if (self && PartOf(op[0].reg).shift == 0) {
        WriteRegister(state, op[0].reg, Value::Constant(0, op[0].size * 8));
        return true;
    }
    if (!RegisterAndImmediate(x86)) return OnTwoConstants(decoded, state, events);
    const bool wholeRegister = PartOf(op[0].reg).bits == FullBits();
    const Value value = ReadRegister(state, op[0].reg);
    const auto imm = static_cast<std::uint64_t>(op[1].imm);
    Value result;
    if (insn_->id == X86_INS_ADD || insn_->id == X86_INS_SUB) {
        const std::uint64_t delta = insn_->id == X86_INS_ADD ? imm : ~imm + 1;
        if (value.kind == ValueKind::StackAddress && wholeRegister) {
            result = Value::Stack(value.number, value.offset + static_cast<std::int64_t>(delta));
            if (insn_->id == X86_INS_SUB) state.readjustBytes = 0;
        } else if (value.kind == ValueKind::Constant || value.kind == ValueKind::GlobalAddress) {
            result = value.kind == ValueKind::Constant ? Value::Constant(value.number + delta, value.width)
                                                       : Value::Of(value.kind, value.number + delta);
        } else {
            result = Added(value, delta);
        }
    } else if (insn_->id == X86_INS_AND && value.kind == ValueKind::StackAddress && wholeRegister) {
        // Aligned: a frame of its own, named by the instruction that made it.
        result = Value::Stack(insn_->address, 0);
    } else {
        const BitOperation operation = insn_->id == X86_INS_AND  ? BitOperation::And
                                       : insn_->id == X86_INS_OR ? BitOperation::Or
                                                                 : BitOperation::Xor;
        result = WithImmediate(value, operation, imm);
    }
    WriteRegister(state, op[0].reg, result);
    return true;
}

// lea: the address it computes (Effective); padding ("lea esi, [esi+0]", "lea esi,
// [esi+eiz*1+0]") keeps the register as it is.
bool X86::LoadAddress(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    const cs_x86_op* op = x86.operands;
    if (x86.op_count != 2 || op[0].type != X86_OP_REG || op[1].type != X86_OP_MEM) return false;
    const bool padding = op[1].mem.base == op[0].reg && op[1].mem.disp == 0 && NoIndex(op[1].mem.index) &&
                         PartOf(op[0].reg).bits == FullBits();
    if (!padding) WriteRegister(state, op[0].reg, Effective(op[1].mem, state, events));
    return true;
}

bool X86::PushOperand(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    if (x86.op_count != 1) return false;
    Push(Read(x86.operands[0], state, events), state, events);
    return true;
}

bool X86::PopOperand(const Decoded&, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    if (x86.op_count != 1) return false;
    const Value value = Pop(state);
    Write(x86.operands[0], value, state, events);
    return true;
}

// cmp and test, told to the analysis ("test r, r" compares r with 0).
bool X86::Compare(const Decoded& decoded, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    const cs_x86_op* op = x86.operands;
    if (x86.op_count != 2) return false;
    const Value left = Read(op[0], state, events);
    const bool self = insn_->id == X86_INS_TEST && op[1].type == X86_OP_REG && op[0].type == X86_OP_REG && op[0].reg == op[1].reg;
    events.Compare(decoded.address, left, self ? Value::Constant(0, 64) : Read(op[1], state, events));
    return true;
}

bool X86::CallOperand(const Decoded& decoded, State& state, Events& events) {
    Call(decoded, state, events, false);
    return true;
}

// A jump that leaves the function (an indirect one, or to the linker's stub of an import) is
// a tail call; any other changes nothing.
bool X86::Jump(const Decoded& decoded, State& state, Events& events) {
    if (decoded.flow == Flow::IndirectJump || (decoded.target && events.IsStub(*decoded.target))) {
        Call(decoded, state, events, true);
    }
    return true;
}

bool X86::Return(const Decoded& decoded, State& state, Events& events) {
    events.Returns(decoded.address, state.registers[Rax]);
    return true;
}

void X86::Transfer(const Decoded& decoded, State& state, Events& events) {
    static constexpr Rule Rules[] = {
        {X86_INS_MOV, &X86::Move},           {X86_INS_MOVABS, &X86::Move},         {X86_INS_CMOVA, &X86::ConditionalMove},
        {X86_INS_CMOVAE, &X86::ConditionalMove}, {X86_INS_CMOVB, &X86::ConditionalMove},
        {X86_INS_CMOVBE, &X86::ConditionalMove}, {X86_INS_CMOVE, &X86::ConditionalMove},
        {X86_INS_CMOVG, &X86::ConditionalMove},  {X86_INS_CMOVGE, &X86::ConditionalMove},
        {X86_INS_CMOVL, &X86::ConditionalMove},  {X86_INS_CMOVLE, &X86::ConditionalMove},
        {X86_INS_CMOVNE, &X86::ConditionalMove}, {X86_INS_CMOVNO, &X86::ConditionalMove},
        {X86_INS_CMOVNP, &X86::ConditionalMove}, {X86_INS_CMOVNS, &X86::ConditionalMove},
        {X86_INS_CMOVO, &X86::ConditionalMove},  {X86_INS_CMOVP, &X86::ConditionalMove},
        {X86_INS_CMOVS, &X86::ConditionalMove},  {X86_INS_SETA, &X86::SetOnCondition},
        {X86_INS_SETAE, &X86::SetOnCondition},   {X86_INS_SETB, &X86::SetOnCondition},
        {X86_INS_SETBE, &X86::SetOnCondition},   {X86_INS_SETE, &X86::SetOnCondition},
        {X86_INS_SETG, &X86::SetOnCondition},    {X86_INS_SETGE, &X86::SetOnCondition},
        {X86_INS_SETL, &X86::SetOnCondition},    {X86_INS_SETLE, &X86::SetOnCondition},
        {X86_INS_SETNE, &X86::SetOnCondition},   {X86_INS_SETNO, &X86::SetOnCondition},
        {X86_INS_SETNP, &X86::SetOnCondition},   {X86_INS_SETNS, &X86::SetOnCondition},
        {X86_INS_SETO, &X86::SetOnCondition},    {X86_INS_SETP, &X86::SetOnCondition},
        {X86_INS_SETS, &X86::SetOnCondition},    {X86_INS_MOVZX, &X86::ZeroExtend},
        {X86_INS_ADD, &X86::Arithmetic},         {X86_INS_SUB, &X86::Arithmetic},
        {X86_INS_AND, &X86::Arithmetic},         {X86_INS_OR, &X86::Arithmetic},
        {X86_INS_XOR, &X86::Arithmetic},         {X86_INS_LEA, &X86::LoadAddress},
        {X86_INS_SHL, &X86::OnTwoConstants},     {X86_INS_SAL, &X86::OnTwoConstants},
        {X86_INS_SHR, &X86::OnTwoConstants},     {X86_INS_SAR, &X86::OnTwoConstants},
        {X86_INS_IMUL, &X86::OnTwoConstants},
        {X86_INS_PUSH, &X86::PushOperand},       {X86_INS_POP, &X86::PopOperand},
        {X86_INS_CMP, &X86::Compare},            {X86_INS_TEST, &X86::Compare},
        {X86_INS_CALL, &X86::CallOperand},       {X86_INS_JMP, &X86::Jump},
        {X86_INS_RET, &X86::Return},
    };
    static const std::vector<const Rule*> rules = IndexedById(Rules, X86_INS_ENDING);
    const Rule* rule = insn_->id < rules.size() ? rules[insn_->id] : nullptr;
    if (rule != nullptr && (this->*rule->handler)(decoded, state, events)) return;
    Conservatively(state, events);
}

}  // namespace quorlinde::analysis
