// x86 and x64: decoding, terminators, the linker's stubs, the linear sweep, and how operands
// name registers, stack slots and globals.
#include "tools/analysis/x86.h"

#include "tools/analysis/instruction_sets.h"

#include "tools/analysis/x86_jump_table.h"

namespace quorlinde::analysis {
namespace {

using namespace x86;
// 32-bit code: every argument on the stack, above the return address; eax, ecx and edx may
// change across a call; the result in eax. Control Flow Guard's check takes its target in ecx
// and keeps every register but eax and edx: compilers keep values in ecx across it, so the
// loader's check must keep them, and the program's stand-in returns at once.
constexpr CallingConvention ConventionX86 = {
    Rsp, 4, nullptr, 0, 4, 4, Bit(Rax) | Bit(Rcx) | Bit(Rdx), Rax, Rcx, Bit(Rax) | Bit(Rdx), -1};
// x64: the first four arguments in rcx, rdx, r8 and r9, with room kept for them above the
// return address, then the rest; rax, rcx, rdx and r8-r11 may change across a call. Control
// Flow Guard's dispatch takes its target in rax and jumps there. Its check (which compilers
// here do not emit on x64) takes the target in rcx and is taken to change what a call may,
// rcx too: no convention the analysis can rely on says it keeps more.
constexpr int ArgumentRegistersX64[] = {Rcx, Rdx, R8, R9};
constexpr std::uint32_t VolatileX64 = Bit(Rax) | Bit(Rcx) | Bit(Rdx) | Bit(R8) | Bit(R9) | Bit(R10) | Bit(R11);
constexpr CallingConvention ConventionX64 = {Rsp, 8, ArgumentRegistersX64, 4, 40, 8, VolatileX64, Rax, Rcx, VolatileX64, Rax};

// The linker's code that names an import slot: the stub "jmp [slot]" reads it at its start;
// a delay-load thunk names its slot in its first instruction ("mov eax, slot" on x86,
// "lea rax, [slot]" on x64), within its first 8 bytes.
constexpr LinkerCode Linker86 = {0, 8};

// nop in every length, "lea esi, [esi+0]" / "[esi+eiz*1+0]", "mov edi, edi", int3.
bool IsPadding(const cs_insn& insn) {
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
bool MayWriteMemory(const cs_insn& insn, int index) {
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

// Windows gives cs, ds, es and ss one flat space; fs and gs point at thread data, which the
// analysis does not follow.
bool Flat(unsigned segment) {
    return segment == X86_REG_INVALID || segment == X86_REG_CS || segment == X86_REG_DS || segment == X86_REG_ES ||
           segment == X86_REG_SS;
}

}  // namespace

X86::X86(const Program& program)
    : CapstoneInstructionSet(program, CS_ARCH_X86, program.PointerBits() == 64 ? CS_MODE_64 : CS_MODE_32),
      is64_(program.PointerBits() == 64),
      pointerBytes_(is64_ ? 8 : 4),
      convention_(is64_ ? ConventionX64 : ConventionX86) {}

std::optional<JumpTable> X86::ResolveJumpTable(const std::vector<std::uint64_t>& run) {
    return ReadJumpTable(decoder_, program_, run);
}

std::optional<std::uint64_t> X86::StubSlot(std::uint64_t address) {
    const cs_insn* insn = decoder_.Decode(address, 1);
    if (insn == nullptr || insn->id != X86_INS_JMP || insn->detail->x86.op_count != 1 ||
        insn->detail->x86.operands[0].type != X86_OP_MEM) {
        return std::nullopt;
    }
    return AbsoluteAddress(*insn, insn->detail->x86.operands[0].mem);
}

LinkerCode X86::Linker() const { return Linker86; }

// "ret" (or "ret 0"), or on x64 "jmp rax" for the dispatch: what runtimes put in the slots.
bool X86::IsGuardStandIn(std::uint64_t address, bool dispatch) {
    const cs_insn* insn = decoder_.Decode(address, 1);
    if (insn == nullptr) return false;
    const cs_x86& x86 = insn->detail->x86;
    if (dispatch) {
        return is64_ && insn->id == X86_INS_JMP && x86.op_count == 1 && x86.operands[0].type == X86_OP_REG &&
               x86.operands[0].reg == X86_REG_RAX;
    }
    return insn->id == X86_INS_RET && (x86.op_count == 0 || (x86.operands[0].type == X86_OP_IMM && x86.operands[0].imm == 0));
}

void X86::Sweep(std::uint64_t start, std::string_view bytes, std::uint64_t& budget,
                const std::function<void(const Swept&)>& visit) {
    Swept swept;
    // What is no instruction is stepped over a byte at a time.
    ForEachInstruction(start, bytes, 1, budget, [&](const cs_insn& insn, const Decoded& decoded) {
        swept.decoded = decoded;
        swept.padding = IsPadding(insn);
        swept.references.clear();
        const cs_x86& x86 = insn.detail->x86;
        for (std::uint8_t i = 0; i < x86.op_count; ++i) {
            const cs_x86_op& op = x86.operands[i];
            if (op.type == X86_OP_IMM && swept.decoded.flow == Flow::Next) {
                swept.references.push_back({static_cast<std::uint64_t>(op.imm) & AddressMask(), 0, false, false, false});
            }
            if (op.type != X86_OP_MEM || op.mem.segment != X86_REG_INVALID) continue;
            const std::optional<std::uint64_t> absolute = AbsoluteAddress(insn, op.mem);
            const std::uint64_t address = absolute ? *absolute : static_cast<std::uint64_t>(op.mem.disp) & AddressMask();
            if (insn.id == X86_INS_LEA) {
                if (absolute) swept.references.push_back({address, 0, false, false, false});
                continue;
            }
            swept.references.push_back({address, op.size, true, MayWriteMemory(insn, i), absolute.has_value()});
        }
        visit(swept);
    });
}

void X86::DescribeFlow(const cs_insn& insn, Decoded& decoded) const {
    decoded.flow = FlowOf(insn, decoded.target);
    const cs_x86& x86 = insn.detail->x86;
    if ((decoded.flow == Flow::Call || decoded.flow == Flow::IndirectJump) && x86.op_count == 1 &&
        x86.operands[0].type == X86_OP_MEM) {
        decoded.through = AbsoluteAddress(insn, x86.operands[0].mem);
    }
    if (decoded.flow == Flow::Return && insn.detail->x86.op_count == 1 && insn.detail->x86.operands[0].type == X86_OP_IMM) {
        decoded.returnPops = static_cast<int>(insn.detail->x86.operands[0].imm);
        decoded.target.reset();
    }
}

Flow X86::FlowOf(const cs_insn& insn, std::optional<std::uint64_t>& target) const {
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

std::optional<std::uint64_t> X86::AbsoluteAddress(const cs_insn& insn, const x86_op_mem& mem) const {
    if (mem.index != X86_REG_INVALID || !Flat(mem.segment)) return std::nullopt;
    if (mem.base == X86_REG_RIP) return insn.address + insn.size + static_cast<std::uint64_t>(mem.disp);
    if (mem.base == X86_REG_INVALID) return static_cast<std::uint64_t>(mem.disp) & AddressMask();
    return std::nullopt;
}

Location X86::Locate(const cs_insn& insn, const x86_op_mem& mem, const State& state) const {
    Location location;
    if (const std::optional<std::uint64_t> address = AbsoluteAddress(insn, mem)) {
        location.kind = Location::Kind::Global;
        location.address = *address;
        return location;
    }
    if (!Flat(mem.segment)) return location;
    if (mem.index != X86_REG_INVALID) {
        // A stack address plus an index: some slot of that frame, before or after the address.
        for (const unsigned reg : {mem.base, mem.index}) {
            const RegisterPart part = PartOf(reg);
            if (part.index < 0 || part.bits != FullBits()) continue;
            const Value& held = state.registers[static_cast<std::size_t>(part.index)];
            if (held.kind == ValueKind::StackAddress) return {Location::Kind::Frame, held.number, 0, 0};
        }
        return location;
    }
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

Value X86::ReadRegister(const State& state, unsigned reg) const {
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

// A write of `value` into the register `reg` names: a 32-bit write on x64 clears the upper
// half; an 8- or 16-bit write of a constant merges into a known constant (or, into a register
// not known as a whole, gives its low bits only), and of anything else leaves the register
// unknown.
void X86::WriteRegister(State& state, unsigned reg, Value value) const {
    const RegisterPart part = PartOf(reg);
    if (part.index < 0) return;
    state.written |= 1u << part.index;
    // Arithmetic the analysis does not follow may turn a stack address into any other.
    if (part.index != Rsp && part.index != Rbp) state.MarkEscaped(value);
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

Value X86::Read(const cs_x86_op& op, const State& state, Events& events) const {
    switch (op.type) {
        case X86_OP_IMM: return events.Address(static_cast<std::uint64_t>(op.imm), op.size * 8);
        case X86_OP_REG: return ReadRegister(state, op.reg);
        case X86_OP_MEM: return LoadFrom(Locate(*insn_, op.mem, state), op.size, state, events);
        default: return {};
    }
}

void X86::Write(const cs_x86_op& op, const Value& value, State& state, Events& events) const {
    if (op.type == X86_OP_REG) {
        WriteRegister(state, op.reg, value);
    } else if (op.type == X86_OP_MEM) {
        StoreTo(Locate(*insn_, op.mem, state), insn_->address, op.size, value, state, events);
    }
}

std::unique_ptr<InstructionSet> MakeX86(const Program& program) { return IfOpened(std::make_unique<X86>(program)); }

}  // namespace quorlinde::analysis
