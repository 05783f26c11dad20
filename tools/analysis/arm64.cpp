// ARM64: decoding, terminators and the transfer function. x0-x30 by either name (wN writes
// clear the upper half), sp, and stack slots by frame and offset; adrp/add addresses and
// mov/movz/movn/movk constants.
#include "tools/analysis/arm64_model.h"
#include "tools/analysis/calling_convention.h"
#include "tools/analysis/capstone_decoder.h"
#include "tools/analysis/location.h"

#include <array>
#include <string_view>

namespace quorlinde::analysis {
namespace {

constexpr int Sp = 31;
constexpr int ArgumentRegisters[] = {0, 1, 2, 3, 4, 5, 6, 7};
// Arguments in x0-x7, the rest on the stack from sp; x0-x17 and the link register (x30) may
// change across a call, x19-x28 stay; the result in x0.
constexpr CallingConvention Convention = {Sp, 8, ArgumentRegisters, 8, 0, 0, ((1u << 18) - 1) | (1u << 30), 0};

struct RegisterPart {
    int index = -1;
    int bits = 0;
};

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

// An immediate operand with its left shift ("movk w9, #0x51a7, lsl #16").
std::uint64_t ShiftedImmediate(const cs_arm64_op& operand) {
    const auto value = static_cast<std::uint64_t>(operand.imm);
    return operand.shift.type == ARM64_SFT_LSL ? value << operand.shift.value : value;
}

class Arm64 final : public CapstoneInstructionSet {
public:
    explicit Arm64(const Program& program) : CapstoneInstructionSet(program, CS_ARCH_ARM64, CS_MODE_ARM) {}

    void Transfer(const Decoded& decoded, State& state, Events& events) override;

    State EntryState() const override { return analysis::EntryState(Convention); }

    // "adrp x16, page; ldr x16, [x16, #offset]; br x16".
    std::optional<std::uint64_t> StubSlot(std::uint64_t address) override {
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

    void Sweep(std::uint64_t start, std::string_view bytes, std::uint64_t& budget,
               const std::function<void(const Swept&)>& visit) override {
        const auto* code = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::size_t size = bytes.size() & ~std::size_t{3};
        std::uint64_t at = start;
        std::array<std::optional<std::uint64_t>, 32> pages{};  // registers set by adrp, within straight-line code
        Swept swept;
        while (size >= 4 && budget > 0) {
            const std::uint64_t instruction = at;
            const cs_insn* insn = decoder_.DecodeNext(code, size, at);
            if (insn == nullptr) {
                code += 4, size -= 4, at += 4;
                continue;
            }
            --budget;
            swept.decoded = {};
            swept.decoded.address = instruction;
            swept.decoded.size = insn->size;
            DescribeFlow(*insn, swept.decoded);
            swept.padding = insn->id == ARM64_INS_NOP || insn->id == ARM64_INS_BRK;
            swept.references.clear();
            const cs_arm64& arm = insn->detail->arm64;
            auto page = [&](unsigned reg) -> std::optional<std::uint64_t> {
                const int index = PartOf(reg).index;
                return index >= 0 ? pages[static_cast<std::size_t>(index)] : std::nullopt;
            };
            const int target = arm.op_count > 0 && arm.operands[0].type == ARM64_OP_REG ? PartOf(arm.operands[0].reg).index : -1;
            std::optional<std::uint64_t> named;
            if (insn->id == ARM64_INS_ADRP && arm.op_count == 2) {
                named = static_cast<std::uint64_t>(arm.operands[1].imm);
            } else if (insn->id == ARM64_INS_ADR && arm.op_count == 2) {
                named = static_cast<std::uint64_t>(arm.operands[1].imm);
                swept.references.push_back({*named, 0, false, false, false});
            } else if (insn->id == ARM64_INS_ADD && arm.op_count == 3 && arm.operands[2].type == ARM64_OP_IMM &&
                       arm.operands[1].type == ARM64_OP_REG && page(arm.operands[1].reg)) {
                named = *page(arm.operands[1].reg) + ShiftedImmediate(arm.operands[2]);
                swept.references.push_back({*named, 0, false, false, false});
            }
            for (std::uint8_t i = 0; i < arm.op_count; ++i) {
                const cs_arm64_op& op = arm.operands[i];
                if (op.type != ARM64_OP_MEM || !page(op.mem.base)) continue;
                const bool exact = op.mem.index == ARM64_REG_INVALID;
                swept.references.push_back({*page(op.mem.base) + static_cast<std::uint64_t>(op.mem.disp), BytesOf(arm.operands[0].reg),
                                            true, MayWriteMemory(*insn), exact});
            }
            if (swept.decoded.flow != Flow::Next) pages.fill(std::nullopt);
            if (target >= 0) pages[static_cast<std::size_t>(target)] = named;
            visit(swept);
        }
    }

private:
    // Whether `insn` may write memory: any store, exclusive or atomic access; the plain loads
    // (ld*, but for the atomic read-modify-writes) and prefetches only read.
    static bool MayWriteMemory(const cs_insn& insn) {
        const std::string_view mnemonic = insn.mnemonic;
        if (mnemonic.rfind("prfm", 0) == 0 || mnemonic.rfind("prfum", 0) == 0) return false;
        if (mnemonic.rfind("ld", 0) != 0) return true;
        for (const char* atomic : {"ldadd", "ldclr", "ldeor", "ldset", "ldsmax", "ldsmin", "ldumax", "ldumin"}) {
            if (mnemonic.rfind(atomic, 0) == 0) return true;
        }
        return false;
    }

    void DescribeFlow(const cs_insn& insn, Decoded& decoded) const override { decoded.flow = FlowOf(insn, decoded.target); }

    Flow FlowOf(const cs_insn& insn, std::optional<std::uint64_t>& target) const {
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

    Value ReadRegister(const State& state, unsigned reg) const {
        if (IsZeroRegister(reg)) return Value::Constant(0, 64);
        const RegisterPart part = PartOf(reg);
        if (part.index < 0) return {};
        Value value = Narrowed(state.registers[static_cast<std::size_t>(part.index)], part.bits, 64);
        if (value.kind == ValueKind::Constant) value.throughRegister = true;
        return value;
    }

    // A write of a wN register clears the upper half.
    void WriteRegister(State& state, unsigned reg, const Value& value) const {
        const RegisterPart part = PartOf(reg);
        if (part.index < 0) return;
        state.written |= 1u << part.index;
        state.registers[static_cast<std::size_t>(part.index)] = part.bits == 64 ? value : WrittenAs32Bits(value);
    }

    Value Operand(const cs_arm64_op& op, const State& state, Events& events) const {
        if (op.type == ARM64_OP_IMM) return events.Address(ShiftedImmediate(op), 64);
        if (op.type == ARM64_OP_REG) return ReadRegister(state, op.reg);
        return {};
    }

    // Whether the memory operand `memoryOperand` is post-indexed by an immediate (the operand
    // after it), which leaves its displacement for the write-back alone.
    static bool PostIndexed(const cs_arm64& arm, int memoryOperand) {
        return arm.writeback && memoryOperand + 1 < arm.op_count && arm.operands[memoryOperand + 1].type == ARM64_OP_IMM;
    }

    // The location of a memory operand, as `state` stands before any write-back. Reads only.
    Location Where(const cs_arm64& arm, int memoryOperand, const State& state) const {
        const arm64_op_mem& mem = arm.operands[memoryOperand].mem;
        const RegisterPart base = PartOf(mem.base);
        if (base.index < 0 || mem.index != ARM64_REG_INVALID) return {};
        const Value& held = state.registers[static_cast<std::size_t>(base.index)];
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
    Location Locate(const cs_arm64& arm, int memoryOperand, State& state) const {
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

    static bool IsGeneral(unsigned reg) { return PartOf(reg).index >= 0 || IsZeroRegister(reg); }
    static int BytesOf(unsigned reg) {
        return (reg >= ARM64_REG_W0 && reg <= ARM64_REG_W30) || reg == ARM64_REG_WZR || reg == ARM64_REG_WSP ? 4 : 8;
    }

    // ldr/str/ldp/stp of general registers; false for anything else (vector registers,
    // whose sizes differ, are the model's).
    bool LoadOrStore(State& state, Events& events) const {
        const cs_arm64& arm = insn_->detail->arm64;
        const bool pair = insn_->id == ARM64_INS_LDP || insn_->id == ARM64_INS_STP;
        const bool load = insn_->id == ARM64_INS_LDR || insn_->id == ARM64_INS_LDUR || insn_->id == ARM64_INS_LDP;
        const bool store = insn_->id == ARM64_INS_STR || insn_->id == ARM64_INS_STUR || insn_->id == ARM64_INS_STP;
        const int memoryOperand = pair ? 2 : 1;
        if ((!load && !store) || arm.op_count <= memoryOperand || arm.operands[memoryOperand].type != ARM64_OP_MEM ||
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

    // What no rule of Transfer computes, as the instruction model says (never as Capstone's
    // access flags do): every register the instruction names, and those the model says it
    // writes unnamed, become unknown; a base register's write-back is applied; its memory
    // operands are written with an unknown value unless it only loads. LoadStrings' address
    // in any of them is reported as escaping first.
    void Conservatively(State& state, Events& events) const {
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

    void Call(const Decoded& decoded, State& state, Events& events, bool tail) {
        const cs_arm64& arm = insn_->detail->arm64;
        const Value callee = decoded.target ? events.Address(*decoded.target, 64)
                             : arm.op_count == 1 ? ReadRegister(state, arm.operands[0].reg)
                                                 : Value{};
        FollowCall(Convention, decoded.address, callee, state, events, tail);
    }

    // csel (one of two registers), csinc and cinc (one, or the other plus one), cset (0 or 1):
    // the join of the two values it may give. False for any other form.
    bool ConditionalSelect(State& state) const {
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

    // add/sub of an immediate to an address or constant; and of a constant, or of an
    // argument with a mask that keeps all but the low bit (the token's ignored bit).
    bool Arithmetic(State& state, Events& events) const {
        const cs_arm64& arm = insn_->detail->arm64;
        if (arm.op_count != 3 || arm.operands[0].type != ARM64_OP_REG || arm.operands[1].type != ARM64_OP_REG ||
            arm.operands[2].type != ARM64_OP_IMM) {
            return false;
        }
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
        } else if (insn_->id == ARM64_INS_ORR || insn_->id == ARM64_INS_EOR) {
            if (value.kind == ValueKind::Constant) {
                result = Value::Constant(insn_->id == ARM64_INS_ORR ? value.number | imm : value.number ^ imm, value.width);
            } else {
                result = Masked(value, insn_->id == ARM64_INS_ORR ? BitOperation::Or : BitOperation::Xor, imm);
            }
        } else if (insn_->id == ARM64_INS_AND) {
            if (value.kind == ValueKind::Constant) {
                result = Value::Constant(value.number & imm, value.width);
            } else if (value.kind == ValueKind::Argument && ((imm | 1) & 0xFFFFFFFFu) == 0xFFFFFFFFu) {
                result = value;
            } else {
                result = Masked(value, BitOperation::And, imm);
            }
        } else {
            return false;
        }
        if (PartOf(arm.operands[0].reg).index == Sp) {
            state.registers[Sp] = result;
        } else {
            WriteRegister(state, arm.operands[0].reg, result);
        }
        return true;
    }

};

void Arm64::Transfer(const Decoded& decoded, State& state, Events& events) {
    const cs_arm64& arm = insn_->detail->arm64;
    const cs_arm64_op* op = arm.operands;
    const bool toRegister = arm.op_count > 0 && op[0].type == ARM64_OP_REG;
    switch (insn_->id) {
        case ARM64_INS_MOV:
        case ARM64_INS_MOVZ:
            if (toRegister && arm.op_count == 2) {
                const bool fromRegister = op[1].type == ARM64_OP_REG;
                const Value source = fromRegister && PartOf(op[1].reg).index == Sp ? state.registers[Sp]
                                                                                   : Operand(op[1], state, events);
                const int target = PartOf(op[0].reg).index;
                if (target == Sp) {
                    state.registers[Sp] = source;
                } else if (target >= 0) {
                    WriteRegister(state, op[0].reg, source.kind == ValueKind::Constant ? Value::Constant(source.number, 64) : source);
                    // A constant copied from another register says so.
                    if (fromRegister && source.kind == ValueKind::Constant) {
                        state.registers[static_cast<std::size_t>(target)].throughRegister = true;
                    }
                }
                return;
            }
            break;
        case ARM64_INS_MOVN:
            if (toRegister && arm.op_count == 2 && op[1].type == ARM64_OP_IMM) {
                return WriteRegister(state, op[0].reg, Value::Constant(~ShiftedImmediate(op[1]), PartOf(op[0].reg).bits));
            }
            break;
        case ARM64_INS_MOVK:
            if (toRegister && arm.op_count == 2 && op[1].type == ARM64_OP_IMM) {
                const RegisterPart part = PartOf(op[0].reg);
                const Value held = part.index >= 0 ? state.registers[static_cast<std::size_t>(part.index)] : Value{};
                const unsigned shift = op[1].shift.type == ARM64_SFT_LSL ? op[1].shift.value : 0;
                const std::uint64_t mask = std::uint64_t{0xFFFF} << shift;
                return WriteRegister(state, op[0].reg,
                                     held.IsConstant(64) ? Value::Constant((held.number & ~mask) |
                                                                               ((static_cast<std::uint64_t>(op[1].imm) << shift) & mask),
                                                                           64)
                                                         : Value{});
            }
            break;
        case ARM64_INS_ADRP:
        case ARM64_INS_ADR:
            if (toRegister && arm.op_count == 2 && op[1].type == ARM64_OP_IMM) {
                Value address = events.Address(static_cast<std::uint64_t>(op[1].imm), 64);
                if (address.kind == ValueKind::Constant) address = Value::Of(ValueKind::GlobalAddress, address.number);
                return WriteRegister(state, op[0].reg, address);
            }
            break;
        case ARM64_INS_ADD:
        case ARM64_INS_SUB:
        case ARM64_INS_AND:
        case ARM64_INS_ORR:
        case ARM64_INS_EOR:
            if (Arithmetic(state, events)) return;
            break;
        case ARM64_INS_CSEL:
        case ARM64_INS_CSINC:
        case ARM64_INS_CINC:
        case ARM64_INS_CSET:
            if (ConditionalSelect(state)) return;
            break;
        case ARM64_INS_CMP:
            if (arm.op_count == 2) {
                events.Compare(decoded.address, Operand(op[0], state, events), Operand(op[1], state, events));
                return;
            }
            break;
        case ARM64_INS_BL:
        case ARM64_INS_BLR: return Call(decoded, state, events, false);
        case ARM64_INS_BR: return Call(decoded, state, events, true);
        case ARM64_INS_B:
            if (decoded.flow == Flow::Jump && decoded.target && events.IsStub(*decoded.target)) {
                return Call(decoded, state, events, true);
            }
            return;
        case ARM64_INS_RET: events.Returns(decoded.address, state.registers[0]); return;
        default:
            if (LoadOrStore(state, events)) return;
            break;
    }
    Conservatively(state, events);
}

}  // namespace

std::unique_ptr<InstructionSet> MakeArm64(const Program& program) { return IfOpened(std::make_unique<Arm64>(program)); }

}  // namespace quorlinde::analysis
