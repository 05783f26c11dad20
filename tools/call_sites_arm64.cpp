// ARM64 code, read with Capstone: the token a build of Quorlinde.dll accepts, from its own
// LoadStrings. (Calls of LoadStrings in ARM64 hosts are not followed yet.)
#include "tools/call_sites.h"

#include <capstone/capstone.h>

#include <array>
#include <memory>

namespace quorlinde {
namespace {

constexpr int MostDllInstructions = 64;

enum class Kind { Unknown, Constant, TokenArgument };
struct Value {
    Kind kind = Kind::Unknown;
    std::uint64_t number = 0;
};

// x0-x30 by either name (wN or xN); -1 for anything else (sp, the zero registers).
int RegisterIndex(unsigned reg) {
    if (reg >= ARM64_REG_W0 && reg <= ARM64_REG_W30) return static_cast<int>(reg - ARM64_REG_W0);
    if (reg >= ARM64_REG_X0 && reg <= ARM64_REG_X28) return static_cast<int>(reg - ARM64_REG_X0);
    if (reg == ARM64_REG_X29) return 29;
    if (reg == ARM64_REG_X30) return 30;
    return -1;
}

// An immediate operand with its left shift ("movk w9, #0x51a7, lsl #16").
std::uint64_t ShiftedImmediate(const cs_arm64_op& operand) {
    const auto value = static_cast<std::uint64_t>(operand.imm);
    return operand.shift.type == ARM64_SFT_LSL ? value << operand.shift.value : value;
}

}  // namespace

std::optional<std::uint32_t> Arm64DllToken(const pe::PeFile& image, std::string_view file, std::uint64_t entry,
                                           std::string& note) {
    csh cs = 0;
    if (cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &cs) != CS_ERR_OK) {
        note = "the disassembler cannot be opened";
        return std::nullopt;
    }
    std::unique_ptr<csh, void (*)(csh*)> closer(&cs, [](csh* handle) { cs_close(handle); });
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    const std::uint64_t rva = entry - image.imageBase;
    const std::optional<std::string_view> code =
        rva <= 0xFFFFFFFFu ? pe::BytesAtRva(file, image, static_cast<std::uint32_t>(rva), 4 * MostDllInstructions)
                           : std::nullopt;
    if (!code) {
        note = "LoadStrings lies outside the file";
        return std::nullopt;
    }
    std::array<Value, 31> registers{};
    registers[3] = {Kind::TokenArgument, 0};  // the fourth argument
    std::unique_ptr<cs_insn, void (*)(cs_insn*)> insn(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
    const auto* data = reinterpret_cast<const std::uint8_t*>(code->data());
    std::size_t size = code->size();
    std::uint64_t at = entry;
    // Straight on through conditional branches (the checks before the token's may come first),
    // to the first call, return or unconditional branch.
    while (cs_disasm_iter(cs, &data, &size, &at, insn.get())) {
        const cs_arm64& arm = insn->detail->arm64;
        const cs_arm64_op* op = arm.operands;
        const int target = arm.op_count > 0 && op[0].type == ARM64_OP_REG ? RegisterIndex(op[0].reg) : -1;
        auto read = [&](const cs_arm64_op& operand) -> Value {
            if (operand.type == ARM64_OP_IMM) return {Kind::Constant, ShiftedImmediate(operand)};
            if (operand.type == ARM64_OP_REG) {
                const int index = RegisterIndex(operand.reg);
                return index >= 0 ? registers[static_cast<std::size_t>(index)] : Value{};
            }
            return {};
        };
        switch (insn->id) {
            case ARM64_INS_MOV:
            case ARM64_INS_MOVZ:
                if (target >= 0 && arm.op_count == 2) {
                    registers[static_cast<std::size_t>(target)] = read(op[1]);
                    continue;
                }
                break;
            case ARM64_INS_MOVK:
                if (target >= 0 && arm.op_count == 2 && op[1].type == ARM64_OP_IMM &&
                    registers[static_cast<std::size_t>(target)].kind == Kind::Constant) {
                    const unsigned shift = op[1].shift.type == ARM64_SFT_LSL ? op[1].shift.value : 0;
                    Value& value = registers[static_cast<std::size_t>(target)];
                    value.number = (value.number & ~(std::uint64_t{0xFFFF} << shift)) |
                                   (static_cast<std::uint64_t>(op[1].imm) << shift);
                    continue;
                }
                break;
            case ARM64_INS_AND:  // clearing the low bit keeps it the token
                if (target >= 0 && arm.op_count == 3 && read(op[1]).kind == Kind::TokenArgument &&
                    op[2].type == ARM64_OP_IMM) {
                    registers[static_cast<std::size_t>(target)] = {Kind::TokenArgument, 0};
                    continue;
                }
                break;
            case ARM64_INS_CMP:
                if (arm.op_count == 2) {
                    const Value left = read(op[0]);
                    const Value right = read(op[1]);
                    if (left.kind == Kind::TokenArgument && right.kind == Kind::Constant) {
                        return static_cast<std::uint32_t>(right.number) & ~1u;
                    }
                    if (right.kind == Kind::TokenArgument && left.kind == Kind::Constant) {
                        return static_cast<std::uint32_t>(left.number) & ~1u;
                    }
                }
                continue;
            case ARM64_INS_RET:
            case ARM64_INS_BL:
            case ARM64_INS_BLR:
            case ARM64_INS_BR:
                note = "LoadStrings does not compare its token with a constant where expected";
                return std::nullopt;
            case ARM64_INS_B:
                if (arm.cc == ARM64_CC_INVALID || arm.cc == ARM64_CC_AL) {
                    note = "LoadStrings does not compare its token with a constant where expected";
                    return std::nullopt;
                }
                continue;
            default: break;
        }
        // Anything else that writes a register leaves it unknown.
        cs_regs readRegisters, written;
        std::uint8_t readCount = 0, writtenCount = 0;
        if (cs_regs_access(cs, insn.get(), readRegisters, &readCount, written, &writtenCount) == CS_ERR_OK) {
            for (std::uint8_t i = 0; i < writtenCount; ++i) {
                const int index = RegisterIndex(written[i]);
                if (index >= 0) registers[static_cast<std::size_t>(index)] = {};
            }
        } else if (target >= 0) {
            registers[static_cast<std::size_t>(target)] = {};
        }
    }
    note = "LoadStrings does not compare its token with a constant where expected";
    return std::nullopt;
}

}  // namespace quorlinde
