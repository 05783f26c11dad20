// x86 and x64: decoding, terminators and the transfer function. Registers are followed by
// every name Capstone gives their parts; stack slots by frame and offset from the stack
// pointer at the function's entry (a frame of its own after "and esp, -16").
#include "tools/analysis/calling_convention.h"
#include "tools/analysis/capstone_decoder.h"
#include "tools/analysis/location.h"
#include "tools/analysis/x86_jump_table.h"
#include "tools/analysis/x86_model.h"

#include <array>

namespace quorlinde::analysis {
namespace {

using namespace x86;
// 32-bit code: every argument on the stack, above the return address; eax, ecx and edx may
// change across a call; the result in eax.
constexpr CallingConvention ConventionX86 = {Rsp, 4, nullptr, 0, 4, 4, Bit(Rax) | Bit(Rcx) | Bit(Rdx), Rax};
// x64: the first four arguments in rcx, rdx, r8 and r9, with room kept for them above the
// return address, then the rest; rax, rcx, rdx and r8-r11 may change across a call.
constexpr int ArgumentRegistersX64[] = {Rcx, Rdx, R8, R9};
constexpr CallingConvention ConventionX64 = {
    Rsp, 8, ArgumentRegistersX64, 4, 40, 8, Bit(Rax) | Bit(Rcx) | Bit(Rdx) | Bit(R8) | Bit(R9) | Bit(R10) | Bit(R11), Rax};

class X86 final : public CapstoneInstructionSet {
public:
    explicit X86(const Program& program)
        : CapstoneInstructionSet(program, CS_ARCH_X86, program.Is64() ? CS_MODE_64 : CS_MODE_32),
          is64_(program.Is64()),
          pointerBytes_(is64_ ? 8 : 4),
          convention_(is64_ ? ConventionX64 : ConventionX86) {}

    void Transfer(const Decoded& decoded, State& state, Events& events) override;

    State EntryState() const override { return analysis::EntryState(convention_); }

    std::optional<JumpTable> ResolveJumpTable(const std::vector<std::uint64_t>& run) override {
        return ReadJumpTable(decoder_, program_, run);
    }

    std::optional<std::uint64_t> StubSlot(std::uint64_t address) override {
        const cs_insn* insn = decoder_.Decode(address, 1);
        if (insn == nullptr || insn->id != X86_INS_JMP || insn->detail->x86.op_count != 1 ||
            insn->detail->x86.operands[0].type != X86_OP_MEM) {
            return std::nullopt;
        }
        return AbsoluteAddress(*insn, insn->detail->x86.operands[0].mem);
    }

    void Sweep(std::uint64_t start, std::string_view bytes, std::uint64_t& budget,
               const std::function<void(const Swept&)>& visit) override {
        const auto* code = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::size_t size = bytes.size();
        std::uint64_t at = start;
        Swept swept;
        while (size > 0 && budget > 0) {
            const std::uint64_t instruction = at;
            const cs_insn* insn = decoder_.DecodeNext(code, size, at);
            if (insn == nullptr) {  // not an instruction: step over a byte
                ++code, --size, ++at;
                continue;
            }
            --budget;
            swept.decoded = {};
            swept.decoded.address = instruction;
            swept.decoded.size = insn->size;
            DescribeFlow(*insn, swept.decoded);
            swept.padding = IsPadding(*insn);
            swept.references.clear();
            const cs_x86& x86 = insn->detail->x86;
            for (std::uint8_t i = 0; i < x86.op_count; ++i) {
                const cs_x86_op& op = x86.operands[i];
                if (op.type == X86_OP_IMM && swept.decoded.flow == Flow::Next) {
                    swept.references.push_back({static_cast<std::uint64_t>(op.imm) & AddressMask(), 0, false, false, false});
                }
                if (op.type != X86_OP_MEM || op.mem.segment != X86_REG_INVALID) continue;
                const std::optional<std::uint64_t> absolute = AbsoluteAddress(*insn, op.mem);
                const std::uint64_t address = absolute ? *absolute : static_cast<std::uint64_t>(op.mem.disp) & AddressMask();
                if (insn->id == X86_INS_LEA) {
                    if (absolute) swept.references.push_back({address, 0, false, false, false});
                    continue;
                }
                swept.references.push_back({address, op.size, true, MayWriteMemory(*insn, i), absolute.has_value()});
            }
            visit(swept);
        }
    }

private:
    std::uint64_t AddressMask() const { return is64_ ? ~std::uint64_t{0} : 0xFFFFFFFFu; }

    // nop in every length, "lea esi, [esi+0]" / "[esi+eiz*1+0]", "mov edi, edi", int3.
    static bool IsPadding(const cs_insn& insn) {
        const cs_x86& x86 = insn.detail->x86;
        if (insn.id == X86_INS_NOP || insn.id == X86_INS_INT3) return true;
        if (insn.id == X86_INS_LEA && x86.op_count == 2 && x86.operands[1].mem.base == x86.operands[0].reg &&
            x86.operands[1].mem.disp == 0 && (x86.operands[1].mem.index == X86_REG_INVALID || x86.operands[1].mem.index == X86_REG_EIZ ||
                                              x86.operands[1].mem.index == X86_REG_RIZ)) {
            return true;
        }
        return insn.id == X86_INS_MOV && x86.op_count == 2 && x86.operands[0].type == X86_OP_REG &&
               x86.operands[1].type == X86_OP_REG && x86.operands[0].reg == x86.operands[1].reg;
    }

    // Whether `insn` may write its memory operand `index`: a destination (the first operand)
    // of anything but the instructions that only read it, and either operand of an exchange.
    static bool MayWriteMemory(const cs_insn& insn, int index) {
        switch (insn.id) {
            case X86_INS_XCHG:
            case X86_INS_XADD:
            case X86_INS_CMPXCHG: return true;
            case X86_INS_CMP:
            case X86_INS_TEST:
            case X86_INS_PUSH:
            case X86_INS_CALL:
            case X86_INS_JMP:
            case X86_INS_BT:
            case X86_INS_NOP:
            case X86_INS_PREFETCH:
            case X86_INS_PREFETCHNTA:
            case X86_INS_PREFETCHT0:
            case X86_INS_PREFETCHT1:
            case X86_INS_PREFETCHT2:
            case X86_INS_PREFETCHW: return false;
            default: return index == 0;
        }
    }
    int FullBits() const { return pointerBytes_ * 8; }

    void DescribeFlow(const cs_insn& insn, Decoded& decoded) const override {
        decoded.flow = FlowOf(insn, decoded.target);
        if (decoded.flow == Flow::Return && insn.detail->x86.op_count == 1 && insn.detail->x86.operands[0].type == X86_OP_IMM) {
            decoded.returnPops = static_cast<int>(insn.detail->x86.operands[0].imm);
            decoded.target.reset();
        }
    }

    Flow FlowOf(const cs_insn& insn, std::optional<std::uint64_t>& target) const {
        const cs_x86& x86 = insn.detail->x86;
        const bool direct = x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM;
        if (direct) target = static_cast<std::uint64_t>(x86.operands[0].imm) & AddressMask();
        switch (insn.id) {
            case X86_INS_CALL: return Flow::Call;
            case X86_INS_JMP: return direct ? Flow::Jump : Flow::IndirectJump;
            case X86_INS_RET:
            case X86_INS_RETF: return Flow::Return;
            case X86_INS_INT3:
            case X86_INS_UD2:
            case X86_INS_HLT: return Flow::Stop;
            default: break;
        }
        if (cs_insn_group(decoder_.Handle(), &insn, CS_GRP_JUMP)) return direct ? Flow::Branch : Flow::IndirectJump;
        return Flow::Next;
    }

    // Windows gives cs, ds, es and ss one flat space; fs and gs point at thread data, which the
    // analysis does not follow.
    static bool Flat(unsigned segment) {
        return segment == X86_REG_INVALID || segment == X86_REG_CS || segment == X86_REG_DS || segment == X86_REG_ES ||
               segment == X86_REG_SS;
    }

    // An index that adds nothing: none, or the zero register of "lea esi, [esi+eiz*1+0]".
    static bool NoIndex(unsigned reg) { return reg == X86_REG_INVALID || reg == X86_REG_EIZ || reg == X86_REG_RIZ; }

    std::optional<std::uint64_t> AbsoluteAddress(const cs_insn& insn, const x86_op_mem& mem) const {
        if (mem.index != X86_REG_INVALID || !Flat(mem.segment)) return std::nullopt;
        if (mem.base == X86_REG_RIP) return insn.address + insn.size + static_cast<std::uint64_t>(mem.disp);
        if (mem.base == X86_REG_INVALID) return static_cast<std::uint64_t>(mem.disp) & AddressMask();
        return std::nullopt;
    }

    Location Locate(const cs_insn& insn, const x86_op_mem& mem, const State& state) const {
        Location location;
        if (const std::optional<std::uint64_t> address = AbsoluteAddress(insn, mem)) {
            location.kind = Location::Kind::Global;
            location.address = *address;
            return location;
        }
        if (mem.index != X86_REG_INVALID || !Flat(mem.segment)) return location;
        const RegisterPart base = PartOf(mem.base);
        if (base.index < 0 || base.bits != FullBits()) return location;
        const Value& held = state.registers[static_cast<std::size_t>(base.index)];
        if (held.kind == ValueKind::StackAddress) {
            location.kind = Location::Kind::Stack;
            location.frame = held.number;
            location.offset = held.offset + mem.disp;
        } else if (held.kind == ValueKind::GlobalAddress || (held.kind == ValueKind::Constant && held.width >= FullBits())) {
            location.kind = Location::Kind::Global;
            location.address = (held.number + static_cast<std::uint64_t>(mem.disp)) & AddressMask();
        }
        return location;
    }

    Value ReadRegister(const State& state, unsigned reg) const {
        const RegisterPart part = PartOf(reg);
        if (part.index < 0) return {};
        Value value = state.registers[static_cast<std::size_t>(part.index)];
        if (part.shift != 0) {
            return value.IsConstant(16) ? Value::Constant(value.number >> 8, 8) : Value{};
        }
        value = Narrowed(value, part.bits, FullBits());
        if (value.kind == ValueKind::Constant || value.kind == ValueKind::EitherLowBit) value.throughRegister = true;
        return value;
    }

    // A write of `value` into the register `reg` names: a 32-bit write on x64 clears the
    // upper half; an 8- or 16-bit write of a constant merges into a known constant (or, into
    // a register not known as a whole, gives its low bits only), and of anything else leaves
    // the register unknown.
    void WriteRegister(State& state, unsigned reg, Value value) const {
        const RegisterPart part = PartOf(reg);
        if (part.index < 0) return;
        state.written |= 1u << part.index;
        Value& held = state.registers[static_cast<std::size_t>(part.index)];
        if (part.bits == FullBits()) {
            held = value;
        } else if (part.bits == 32) {
            held = WrittenAs32Bits(value);
        } else if (held.IsConstant(part.bits + part.shift) &&
                   (value.IsConstant(part.bits) || (value.kind == ValueKind::EitherLowBit && part.shift == 0))) {
            // setcc into a known register leaves its low bit open.
            const std::uint64_t mask = LowBits(part.bits) << part.shift;
            const int width = held.width;
            held = Value::Of(value.kind, (held.number & ~mask) | ((value.number << part.shift) & mask), width);
        } else if (part.shift == 0 && (value.IsConstant(part.bits) || value.kind == ValueKind::EitherLowBit)) {
            // Into a register not known as a whole: its low bits are known, the rest not.
            held = Value::Of(value.kind, value.number & LowBits(part.bits), part.bits);
        } else {
            held = {};
        }
    }

    Value Read(const cs_x86_op& op, const State& state, Events& events) const {
        switch (op.type) {
            case X86_OP_IMM: return events.Address(static_cast<std::uint64_t>(op.imm), op.size * 8);
            case X86_OP_REG: return ReadRegister(state, op.reg);
            case X86_OP_MEM: return LoadFrom(Locate(*insn_, op.mem, state), op.size, state, events);
            default: return {};
        }
    }

    void Write(const cs_x86_op& op, const Value& value, State& state, Events& events) const {
        if (op.type == X86_OP_REG) {
            WriteRegister(state, op.reg, value);
        } else if (op.type == X86_OP_MEM) {
            StoreTo(Locate(*insn_, op.mem, state), insn_->address, op.size, value, state, events);
        }
    }

    // The registers `detail` names as other operands than its destinations, or in an address.
    static std::uint32_t ReadRegisters(const cs_x86& detail, std::uint32_t destinations) {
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

    // What no rule of Transfer computes, as the instruction model says (never as Capstone's
    // access flags do): every general register the instruction names, and those the model
    // says it writes unnamed, become unknown; its memory operands are written with an unknown
    // value. LoadStrings' address in any of them is reported as escaping first.
    void Conservatively(State& state, Events& events) const {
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

    // The value of lea's address `mem`: base + index * scale + displacement, when every term
    // is a constant but one, which is a global's or stack address (or, with nothing added,
    // any value, copied as mov copies it). Else Unknown.
    Value Effective(const x86_op_mem& mem, const State& state, Events& events) const {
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
        if (address->kind == ValueKind::GlobalAddress) {
            return Value::Of(ValueKind::GlobalAddress, (address->number + added) & AddressMask());
        }
        return Added(*address, added);
    }

    void Push(const Value& value, State& state, Events& events) const {
        Value& sp = state.registers[Rsp];
        if (sp.kind != ValueKind::StackAddress) {
            events.Escape(insn_->address, value, "pushed where the stack is not followed");
            return;
        }
        sp.offset -= pointerBytes_;
        state.Store(sp.number, sp.offset, pointerBytes_, value);
        // A push that restores stack space the callee popped is no argument of the next call.
        if (state.readjustBytes > 0) {
            state.readjustBytes -= pointerBytes_;
        } else {
            state.pushedBytes += pointerBytes_;
        }
    }

    Value Pop(State& state) const {
        Value& sp = state.registers[Rsp];
        if (sp.kind != ValueKind::StackAddress) return {};
        const Value value = state.Load(sp.number, sp.offset, pointerBytes_);
        sp.offset += pointerBytes_;
        return value;
    }

    // x86: the bytes a callee of unknown convention removes, judged from the caller's own
    // code, which keeps its stack balanced: none when it removes the arguments itself ("add
    // esp, N" next); after arguments moved into place, the room it makes again ("sub esp, N",
    // or at -Os "push reg" for 4 bytes); else those pushed for the call.
    int GuessedPop(const State& state, const Decoded& decoded) {
        const cs_insn* next = decoder_.Decode(decoded.address + decoded.size, 1);
        const bool onStackPointer = next != nullptr && next->detail->x86.op_count == 2 &&
                                    next->detail->x86.operands[0].type == X86_OP_REG &&
                                    next->detail->x86.operands[0].reg == X86_REG_ESP &&
                                    next->detail->x86.operands[1].type == X86_OP_IMM;
        if (onStackPointer && next->id == X86_INS_ADD) return 0;
        if (onStackPointer && next->id == X86_INS_SUB && state.pushedBytes == 0) {
            return static_cast<int>(next->detail->x86.operands[1].imm);
        }
        if (next != nullptr && next->id == X86_INS_PUSH && next->detail->x86.operands[0].type == X86_OP_REG &&
            state.pushedBytes == 0) {
            return pointerBytes_;
        }
        return state.pushedBytes;
    }

    void Call(const Decoded& decoded, State& state, Events& events, bool tail);
    bool Arithmetic(const cs_x86& x86, State& state, Events& events) const;

    bool is64_;
    int pointerBytes_;
    const CallingConvention& convention_;
};

void X86::Call(const Decoded& decoded, State& state, Events& events, bool tail) {
    const cs_x86_op& target = insn_->detail->x86.operands[0];
    const Value callee = target.type == X86_OP_IMM ? events.Address(*decoded.target, FullBits()) : Read(target, state, events);
    const Events::CallOutcome outcome = FollowCall(convention_, decoded.address, callee, state, events, tail);
    if (tail) return;
    Value& sp = state.registers[Rsp];
    const int popped = outcome.poppedBytes ? *outcome.poppedBytes : GuessedPop(state, decoded);
    if (!is64_ && sp.kind == ValueKind::StackAddress) sp.offset += popped;
    // Arguments moved into room made once: the caller makes the room the callee took again.
    state.readjustBytes = state.pushedBytes == 0 ? popped : 0;
    state.pushedBytes = 0;
}

// add, sub, and, or with an immediate: on the stack pointer (or any stack address) and on
// constants; and of an argument with a mask that keeps all but the low bit keeps it the
// argument (the token's ignored bit). Returns false when the instruction is none of these.
bool X86::Arithmetic(const cs_x86& x86, State& state, Events& events) const {
    if (x86.op_count != 2 || x86.operands[0].type != X86_OP_REG || x86.operands[1].type != X86_OP_IMM) return false;
    const RegisterPart part = PartOf(x86.operands[0].reg);
    if (part.index < 0 || part.shift != 0) return false;
    const Value value = ReadRegister(state, x86.operands[0].reg);
    const auto imm = static_cast<std::uint64_t>(x86.operands[1].imm);
    Value result;
    switch (insn_->id) {
        case X86_INS_ADD:
        case X86_INS_SUB: {
            const std::uint64_t delta = insn_->id == X86_INS_ADD ? imm : ~imm + 1;
            if (value.kind == ValueKind::StackAddress && part.bits == FullBits()) {
                result = Value::Stack(value.number, value.offset + static_cast<std::int64_t>(delta));
                if (insn_->id == X86_INS_SUB) state.readjustBytes = 0;
            } else if (value.kind == ValueKind::Constant || value.kind == ValueKind::GlobalAddress) {
                result = value.kind == ValueKind::Constant ? Value::Constant(value.number + delta, value.width)
                                                           : Value::Of(value.kind, value.number + delta);
            } else {
                result = Added(value, delta);
            }
            break;
        }
        case X86_INS_AND:
            if (value.kind == ValueKind::StackAddress && part.bits == FullBits()) {
                // Aligned: a frame of its own, named by the instruction that made it.
                result = Value::Stack(insn_->address, 0);
            } else if (value.kind == ValueKind::Constant) {
                result = Value::Constant(value.number & imm, value.width);
            } else if (value.kind == ValueKind::Argument && ((imm | 1) & 0xFFFFFFFFu) == 0xFFFFFFFFu) {
                result = value;
            } else {
                result = Masked(value, BitOperation::And, imm);
            }
            break;
        case X86_INS_OR:
        case X86_INS_XOR:
            if (value.kind == ValueKind::Constant) {
                result = Value::Constant(insn_->id == X86_INS_OR ? value.number | imm : value.number ^ imm, value.width);
            } else {
                result = Masked(value, insn_->id == X86_INS_OR ? BitOperation::Or : BitOperation::Xor, imm);
            }
            break;
        default: return false;
    }
    (void)events;
    WriteRegister(state, x86.operands[0].reg, result);
    return true;
}

void X86::Transfer(const Decoded& decoded, State& state, Events& events) {
    const cs_x86& x86 = insn_->detail->x86;
    const cs_x86_op* op = x86.operands;
    switch (insn_->id) {
        case X86_INS_MOV:
        case X86_INS_MOVABS:
            if (x86.op_count == 2) return Write(op[0], Read(op[1], state, events), state, events);
            break;
        case X86_INS_CMOVA:
        case X86_INS_CMOVAE:
        case X86_INS_CMOVB:
        case X86_INS_CMOVBE:
        case X86_INS_CMOVE:
        case X86_INS_CMOVG:
        case X86_INS_CMOVGE:
        case X86_INS_CMOVL:
        case X86_INS_CMOVLE:
        case X86_INS_CMOVNE:
        case X86_INS_CMOVNO:
        case X86_INS_CMOVNP:
        case X86_INS_CMOVNS:
        case X86_INS_CMOVO:
        case X86_INS_CMOVP:
        case X86_INS_CMOVS:
            // One of the two values: the destination's, or the source's.
            if (x86.op_count == 2 && op[0].type == X86_OP_REG) {
                const Value kept = ReadRegister(state, op[0].reg), moved = Read(op[1], state, events);
                return WriteRegister(state, op[0].reg, kept.Known() && moved.Known() ? Join(kept, moved) : Value{});
            }
            break;
        case X86_INS_SETA:
        case X86_INS_SETAE:
        case X86_INS_SETB:
        case X86_INS_SETBE:
        case X86_INS_SETE:
        case X86_INS_SETG:
        case X86_INS_SETGE:
        case X86_INS_SETL:
        case X86_INS_SETLE:
        case X86_INS_SETNE:
        case X86_INS_SETNO:
        case X86_INS_SETNP:
        case X86_INS_SETNS:
        case X86_INS_SETO:
        case X86_INS_SETP:
        case X86_INS_SETS:
            // 0 or 1: a value whose low bit only is open.
            if (x86.op_count == 1) return Write(op[0], Value::Of(ValueKind::EitherLowBit, 0, 8), state, events);
            break;
        case X86_INS_MOVZX:
            if (x86.op_count == 2) {
                const Value source = Read(op[1], state, events);
                const bool whole = (source.kind == ValueKind::Constant || source.kind == ValueKind::EitherLowBit) &&
                                   source.width >= op[1].size * 8;
                return Write(op[0], whole ? Value::Of(source.kind, source.number, op[0].size * 8) : Value{}, state, events);
            }
            break;
        case X86_INS_XOR:
        case X86_INS_SUB:
            if (x86.op_count == 2 && op[0].type == X86_OP_REG && op[1].type == X86_OP_REG && op[0].reg == op[1].reg &&
                PartOf(op[0].reg).shift == 0) {
                return WriteRegister(state, op[0].reg, Value::Constant(0, op[0].size * 8));
            }
            if (Arithmetic(x86, state, events)) return;
            break;
        case X86_INS_ADD:
        case X86_INS_AND:
        case X86_INS_OR:
            if (Arithmetic(x86, state, events)) return;
            break;
        case X86_INS_LEA:
            if (x86.op_count == 2 && op[0].type == X86_OP_REG && op[1].type == X86_OP_MEM) {
                // Padding ("lea esi, [esi+0]", "lea esi, [esi+eiz*1+0]") keeps the register as it is.
                const bool padding = op[1].mem.base == op[0].reg && op[1].mem.disp == 0 && NoIndex(op[1].mem.index) &&
                                     PartOf(op[0].reg).bits == FullBits();
                if (padding) return;
                return WriteRegister(state, op[0].reg, Effective(op[1].mem, state, events));
            }
            break;
        case X86_INS_PUSH:
            if (x86.op_count == 1) return Push(Read(op[0], state, events), state, events);
            break;
        case X86_INS_POP:
            if (x86.op_count == 1) {
                const Value value = Pop(state);
                return Write(op[0], value, state, events);
            }
            break;
        case X86_INS_CMP:
        case X86_INS_TEST:
            if (x86.op_count == 2) {
                const Value left = Read(op[0], state, events);
                const bool self = insn_->id == X86_INS_TEST && op[1].type == X86_OP_REG && op[0].type == X86_OP_REG &&
                                  op[0].reg == op[1].reg;
                events.Compare(decoded.address, left, self ? Value::Constant(0, 64) : Read(op[1], state, events));
                return;
            }
            break;
        case X86_INS_CALL: return Call(decoded, state, events, false);
        case X86_INS_JMP:
            if (decoded.flow == Flow::IndirectJump || (decoded.target && events.IsStub(*decoded.target))) {
                return Call(decoded, state, events, true);
            }
            return;
        case X86_INS_RET: events.Returns(decoded.address, state.registers[Rax]); return;
        default: break;
    }
    Conservatively(state, events);
}

}  // namespace

std::unique_ptr<InstructionSet> MakeX86(const Program& program) { return IfOpened(std::make_unique<X86>(program)); }

std::unique_ptr<InstructionSet> MakeInstructionSet(const Program& program) {
    return program.Image().machine == pe::Machine::Arm64 ? MakeArm64(program) : MakeX86(program);
}

}  // namespace quorlinde::analysis
