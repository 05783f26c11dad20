// ARM64 code, read with Capstone: the calls of LoadStrings in a host and the token each
// passes in w3, following registers (adrp/add addresses, mov/movk constants, loads from
// import slots and globals) through each stretch of straight-line code; and the token a build
// of Quorlinde.dll accepts, from its own LoadStrings.
#include "tools/call_sites.h"

#include "include/quorlinde_format.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

namespace quorlinde {
namespace {

// At 4 bytes per instruction, this caps the window read from LoadStrings' entry at 256 bytes.
constexpr int MostDllInstructions = 64;

// TokenArgument marks a register that still holds the incoming token, or that token with bits
// masked by an and.
enum class Kind { Unknown, Constant, TokenArgument };
struct Value {
    Kind kind = Kind::Unknown;
    std::uint64_t number = 0;
};

// x0-x30 by either name (wN or xN); -1 for anything else (sp, the zero registers).
int RegisterIndex(unsigned reg) {
    // Relies on W0-W30 and X0-X28 being consecutive in Capstone's register numbering, so both
    // names of a register map to one index. X29 and X30 are matched one by one.
    if (reg >= ARM64_REG_W0 && reg <= ARM64_REG_W30) return static_cast<int>(reg - ARM64_REG_W0);
    if (reg >= ARM64_REG_X0 && reg <= ARM64_REG_X28) return static_cast<int>(reg - ARM64_REG_X0);
    if (reg == ARM64_REG_X29) return 29;
    if (reg == ARM64_REG_X30) return 30;
    return -1;
}

// An immediate operand with its left shift ("movk w9, #0x51a7, lsl #16").
std::uint64_t ShiftedImmediate(const cs_arm64_op& operand) {
    const auto value = static_cast<std::uint64_t>(operand.imm);
    // For the example above, 0x51a7 shifted left by 16 gives 0x51a70000. Any other shift type
    // leaves the immediate as it is.
    return operand.shift.type == ARM64_SFT_LSL ? value << operand.shift.value : value;
}

// --- Calls in a host ---------------------------------------------------------------------

constexpr std::uint64_t MostInstructions = std::uint64_t{1} << 26;

// Address is a value built by adrp, adr or add. Global is a value loaded from a known address that
// is neither an import slot nor a remembered variable. LoadStrings and GetProcAddress are pointers
// to those functions.
enum class Held { Unknown, Constant, Address, Global, LoadStrings, GetProcAddress };
struct Content {
    Held kind = Held::Unknown;
    std::uint64_t number = 0;      // the constant, or the address (of the global)
    bool viaRegister = false;      // a constant copied from another register
};

using Insn = std::unique_ptr<cs_insn, void (*)(cs_insn*)>;

// Two passes over the same code. FindJumps fills jumpTargets and thunks, then FindSites tracks the
// registers and uses both. importSlots must be filled before FindJumps, because a stub is kept
// only when its slot is listed there.
struct HostAnalysis {
    const pe::PeFile& image;
    std::string_view file;
    csh cs;
    std::map<std::uint64_t, Held> importSlots;
    // Keyed by the stub's first instruction, which is the address a bl to the stub names.
    std::map<std::uint64_t, std::uint64_t> thunks;  // "adrp x16; ldr x16; br x16" -> slot
    std::set<std::uint64_t> jumpTargets;
    // Indexed by RegisterIndex, so w3 and x3 share entry 3.
    std::array<Content, 31> registers{};
    // Never cleared by FindSites, so a pointer stored in one straight-line stretch is still known
    // when it is loaded in another.
    std::map<std::uint64_t, Content> variables;  // globals that hold a function's address

    // Decodes every instruction of the code sections in order, stepping over words that are
    // no instruction, and hands each (with the one after it) to `visit`.
    template <typename Visit>
    void EachInstruction(std::uint64_t& budget, Visit visit) {
        // Two buffers let each instruction be handed over with the one after it; they are swapped,
        // not copied.
        Insn current(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
        Insn next(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
        for (const auto& [address, bytes] : CodeSections(image, file)) {
            const auto* code = reinterpret_cast<const std::uint8_t*>(bytes.data());
            // Rounded down to whole 4-byte words: a 10-byte section is read as 8.
            std::size_t size = bytes.size() & ~std::size_t{3};
            std::uint64_t at = address;
            // The budget is shared across all sections and counts only decoded instructions. Once
            // it reaches zero, every remaining section decodes nothing.
            auto decode = [&](cs_insn* into) {
                while (size >= 4 && budget > 0) {
                    if (cs_disasm_iter(cs, &code, &size, &at, into)) {
                        --budget;
                        return true;
                    }
                    // A word that does not decode is stepped over as one 4-byte instruction, which
                    // keeps later reads aligned.
                    code += 4, size -= 4, at += 4;
                }
                return false;
            };
            // Visitors must check sectionStart before touching the instruction pointers, which are
            // null on this call.
            visit(nullptr, nullptr, true);  // a new section: nothing carries over
            bool haveCurrent = decode(current.get());
            while (haveCurrent) {
                const bool haveNext = decode(next.get());
                visit(current.get(), haveNext ? next.get() : nullptr, false);
                // After the swap, the old current buffer receives the next decode.
                std::swap(current, next);
                haveCurrent = haveNext;
            }
        }
    }

    // Takes the last operand, where bl, b, cbz and tbz keep their target. A non-branch with an
    // immediate would also give a value, so callers check IsBranch first or use this only on bl.
    static std::optional<std::uint64_t> BranchTarget(const cs_insn& insn) {
        const cs_arm64& arm = insn.detail->arm64;
        if (arm.op_count == 0 || arm.operands[arm.op_count - 1].type != ARM64_OP_IMM) return std::nullopt;
        return static_cast<std::uint64_t>(arm.operands[arm.op_count - 1].imm);
    }

    // bl is included, so the first instruction of each called function also becomes a jump target
    // and resets the registers in FindSites.
    bool IsBranch(const cs_insn& insn) const {
        return cs_insn_group(cs, &insn, CS_GRP_JUMP) || insn.id == ARM64_INS_BL || insn.id == ARM64_INS_B ||
               insn.id == ARM64_INS_CBZ || insn.id == ARM64_INS_CBNZ || insn.id == ARM64_INS_TBZ ||
               insn.id == ARM64_INS_TBNZ;
    }

    // First pass: where branches land, and the linker's import stubs.
    void FindJumps(std::uint64_t& budget) {
        std::uint64_t stubStart = 0;
        std::uint64_t stubPage = 0;
        // The stub is "adrp x16, page; ldr x16, [x16, #off]; br x16" at three consecutive
        // addresses. stubStart+4 and stubStart+8 enforce that order.
        std::uint64_t stubSlot = 0;  // 0 until the stub's load is seen
        EachInstruction(budget, [&](const cs_insn* insn, const cs_insn*, bool sectionStart) {
            if (sectionStart) {
                // A stub cannot span two sections.
                stubSlot = 0;
                return;
            }
            const cs_arm64& arm = insn->detail->arm64;
            if (IsBranch(*insn)) {
                if (const std::optional<std::uint64_t> target = BranchTarget(*insn)) jumpTargets.insert(*target);
            }
            const bool onX16 = arm.op_count >= 1 && arm.operands[0].type == ARM64_OP_REG && arm.operands[0].reg == ARM64_REG_X16;
            if (insn->id == ARM64_INS_ADRP && onX16 && arm.op_count == 2) {
                stubStart = insn->address;
                // The page address as Capstone reports it for the adrp.
                stubPage = static_cast<std::uint64_t>(arm.operands[1].imm);
                stubSlot = 0;
            } else if (insn->id == ARM64_INS_LDR && onX16 && arm.op_count == 2 && arm.operands[1].type == ARM64_OP_MEM &&
                       arm.operands[1].mem.base == ARM64_REG_X16 && insn->address == stubStart + 4) {
                // Page 0x140003000 with offset 0x18 gives the slot 0x140003018.
                stubSlot = stubPage + static_cast<std::uint64_t>(arm.operands[1].mem.disp);
            } else if (insn->id == ARM64_INS_BR && onX16 && stubSlot != 0 && insn->address == stubStart + 8) {
                // Only stubs that load a followed import slot are kept. The state is cleared
                // whether or not the stub matched.
                if (importSlots.count(stubSlot) != 0) thunks[stubStart] = stubSlot;
                stubSlot = 0;
            }
        });
    }

    // An immediate is a constant, and wzr/xzr read as the constant 0. Any other register gives its
    // tracked content. sp and unknown operands give Unknown.
    Content Read(const cs_arm64_op& operand) const {
        if (operand.type == ARM64_OP_IMM) return {Held::Constant, ShiftedImmediate(operand), false};
        if (operand.type == ARM64_OP_REG) {
            const int index = RegisterIndex(operand.reg);
            if (operand.reg == ARM64_REG_WZR || operand.reg == ARM64_REG_XZR) return {Held::Constant, 0, false};
            if (index < 0) return {};
            Content content = registers[static_cast<std::size_t>(index)];
            // Marks a constant that came through a register. Other kinds keep the flag they
            // already had.
            content.viaRegister = content.viaRegister || content.kind == Held::Constant;
            return content;
        }
        return {};
    }

    // The address a load or store names, when the code states it (base register known).
    std::optional<std::uint64_t> MemoryAddress(const cs_arm64_op& operand) const {
        // Only base-plus-immediate addressing with no index register, and only when the base holds
        // a known Address.
        if (operand.type != ARM64_OP_MEM || operand.mem.index != ARM64_REG_INVALID) return std::nullopt;
        const int base = RegisterIndex(operand.mem.base);
        if (base < 0 || registers[static_cast<std::size_t>(base)].kind != Held::Address) return std::nullopt;
        return registers[static_cast<std::size_t>(base)].number + static_cast<std::uint64_t>(operand.mem.disp);
    }

    Content Load(const cs_arm64_op& operand) const {
        const std::optional<std::uint64_t> address = MemoryAddress(operand);
        if (!address) return {};
        if (const auto slot = importSlots.find(*address); slot != importSlots.end()) return {slot->second, 0, false};
        if (const auto variable = variables.find(*address); variable != variables.end()) return variable->second;
        // Not a slot or a remembered pointer: the register now holds the 32-bit value at that
        // address, which TokenSite reads from the file.
        return {Held::Global, *address, false};
    }

    CallSite SiteOf(const cs_insn& insn) const {
        // w3 is the fourth argument, the token. Address and function-pointer contents count as
        // Unknown.
        const Content token = registers[3];
        const TokenSource source = token.kind == Held::Constant ? TokenSource::Constant
                                   : token.kind == Held::Global ? TokenSource::Global
                                                                : TokenSource::Unknown;
        return TokenSite(insn.address, source, token.number, token.viaRegister, image, file);
    }

    // Capstone's write list is cleared first. The destination operand is then cleared as well, so
    // it is forgotten even when cs_regs_access fails.
    void Forget(const cs_insn& insn) {
        cs_regs readRegisters, written;
        std::uint8_t readCount = 0, writtenCount = 0;
        if (cs_regs_access(cs, &insn, readRegisters, &readCount, written, &writtenCount) == CS_ERR_OK) {
            for (std::uint8_t i = 0; i < writtenCount; ++i) {
                const int index = RegisterIndex(written[i]);
                if (index >= 0) registers[static_cast<std::size_t>(index)] = {};
            }
        }
        const cs_arm64& arm = insn.detail->arm64;
        if (arm.op_count > 0 && arm.operands[0].type == ARM64_OP_REG && (arm.operands[0].access & CS_AC_WRITE)) {
            const int index = RegisterIndex(arm.operands[0].reg);
            if (index >= 0) registers[static_cast<std::size_t>(index)] = {};
        }
    }

    void Follow(const cs_insn& insn, std::vector<CallSite>& sites) {
        const cs_arm64& arm = insn.detail->arm64;
        const cs_arm64_op* op = arm.operands;
        // -1 when the first operand is not x0-x30, for example sp or a zero register.
        const int target = arm.op_count > 0 && op[0].type == ARM64_OP_REG ? RegisterIndex(op[0].reg) : -1;
        Content* destination = target >= 0 ? &registers[static_cast<std::size_t>(target)] : nullptr;
        switch (insn.id) {
            case ARM64_INS_MOV:
            case ARM64_INS_MOVZ:
                if (destination != nullptr && arm.op_count == 2) {
                    *destination = Read(op[1]);
                    return;
                }
                break;
            case ARM64_INS_MOVK:
                // Only on a register already known to be a constant; otherwise the register falls
                // through to Forget. "mov w3, #0x1234; movk w3, #0x51a7, lsl #16" leaves
                // 0x51a71234.
                if (destination != nullptr && arm.op_count == 2 && op[1].type == ARM64_OP_IMM &&
                    destination->kind == Held::Constant) {
                    const unsigned shift = op[1].shift.type == ARM64_SFT_LSL ? op[1].shift.value : 0;
                    // Clears the 16-bit field at the shift, then sets it to the immediate.
                    destination->number = (destination->number & ~(std::uint64_t{0xFFFF} << shift)) |
                                          (static_cast<std::uint64_t>(op[1].imm) << shift);
                    return;
                }
                break;
            case ARM64_INS_ADRP:
            case ARM64_INS_ADR:
                if (destination != nullptr && arm.op_count == 2 && op[1].type == ARM64_OP_IMM) {
                    *destination = {Held::Address, static_cast<std::uint64_t>(op[1].imm), false};
                    return;
                }
                break;
            case ARM64_INS_ADD:
                // adrp x1, 0x140005000 followed by add x1, x1, #0x120 gives the address
                // 0x140005120. Any other add falls through to Forget.
                if (destination != nullptr && arm.op_count == 3 && op[2].type == ARM64_OP_IMM &&
                    Read(op[1]).kind == Held::Address) {
                    *destination = {Held::Address, Read(op[1]).number + ShiftedImmediate(op[2]), false};
                    return;
                }
                break;
            case ARM64_INS_LDR:
                if (destination != nullptr && arm.op_count == 2) {
                    *destination = Load(op[1]);
                    return;
                }
                break;
            case ARM64_INS_STR:
                // A stored function pointer is remembered at its address, and any other store to
                // that address removes the entry. A store through an unknown base leaves variables
                // as they are.
                if (arm.op_count == 2) {
                    if (const std::optional<std::uint64_t> address = MemoryAddress(op[1])) {
                        const Content stored = Read(op[0]);
                        if (stored.kind == Held::LoadStrings || stored.kind == Held::GetProcAddress) {
                            variables[*address] = stored;
                        } else {
                            variables.erase(*address);
                        }
                    }
                    return;
                }
                break;
            case ARM64_INS_BL:
            case ARM64_INS_BLR: {
                Held callee = Held::Unknown;
                // blr calls through a register's content; a bl counts only when it lands on a
                // known import stub.
                if (insn.id == ARM64_INS_BLR && arm.op_count == 1) {
                    callee = Read(op[0]).kind;
                } else if (const std::optional<std::uint64_t> address = BranchTarget(insn)) {
                    if (const auto thunk = thunks.find(*address); thunk != thunks.end()) {
                        // thunks holds only slots found in importSlots (see FindJumps), so at
                        // finds the entry.
                        callee = importSlots.at(thunk->second);
                    }
                }
                Content result;
                // Recorded before the registers are cleared below, because SiteOf reads x3.
                if (callee == Held::LoadStrings) sites.push_back(SiteOf(insn));
                // GetProcAddress asked for the text "LoadStrings" returns that function in x0, so
                // a later "blr x0" or a store of x0 is followed.
                if (callee == Held::GetProcAddress && registers[1].kind == Held::Address &&
                    NamesLoadStrings(image, file, registers[1].number)) {
                    result = {Held::LoadStrings, 0, false};
                }
                // A call may change x0-x17 and the link register; x19-x29 it keeps.
                for (int index = 0; index <= 17; ++index) registers[static_cast<std::size_t>(index)] = {};
                registers[30] = {};
                // Set after the clearing, so only this result survives the call.
                registers[0] = result;
                return;
            }
            default: break;
        }
        // Reached for every instruction not handled above, including handled ids whose operands
        // did not match.
        Forget(insn);
    }

    bool EndsStraightLine(const cs_insn& insn) const {
        const cs_arm64& arm = insn.detail->arm64;
        // Conditional b and bl do not end a stretch: the code after them can run with the same
        // registers.
        return insn.id == ARM64_INS_RET || insn.id == ARM64_INS_BR || insn.id == ARM64_INS_BRK ||
               (insn.id == ARM64_INS_B && (arm.cc == ARM64_CC_INVALID || arm.cc == ARM64_CC_AL));
    }

    std::vector<CallSite> FindSites(std::uint64_t& budget) {
        std::vector<CallSite> sites;
        EachInstruction(budget, [&](const cs_insn* insn, const cs_insn*, bool sectionStart) {
            if (sectionStart) {
                // Nothing carries over from another section.
                registers = {};
                return;
            }
            // Another path may land here, so known values are dropped before this instruction is
            // followed.
            if (jumpTargets.count(insn->address) != 0) registers = {};
            Follow(*insn, sites);
            // The next instruction is reached only by a jump, so nothing known here applies to it.
            if (EndsStraightLine(*insn)) registers = {};
        });
        return sites;
    }
};

}  // namespace

CodeFindings FindCallSitesArm64(const pe::PeFile& image, std::string_view file) {
    CodeFindings findings;
    csh cs = 0;
    // Returns before analysed is set to true.
    if (cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &cs) != CS_ERR_OK) {
        findings.why = "the disassembler cannot be opened";
        return findings;
    }
    // Closes the handle on every return below.
    std::unique_ptr<csh, void (*)(csh*)> closer(&cs, [](csh* handle) { cs_close(handle); });
    // Operand details, register access lists and groups all need detail mode.
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    HostAnalysis analysis{image, file, cs, {}, {}, {}, {}, {}};
    for (const auto& [slot, function] : FollowedImportSlots(image)) {
        // Maps ImportedFunction onto the Held kind the analysis tracks.
        analysis.importSlots[slot] = function == ImportedFunction::LoadStrings ? Held::LoadStrings : Held::GetProcAddress;
    }
    // Set before the passes, which have no way to fail.
    findings.analysed = true;
    std::uint64_t budget = MostInstructions;
    analysis.FindJumps(budget);
    // Each pass gets its own budget of 2^26 = 67,108,864 decoded instructions.
    budget = MostInstructions;
    findings.callSites = analysis.FindSites(budget);
    return findings;
}

std::optional<std::uint32_t> Arm64DllToken(const pe::PeFile& image, std::string_view file, std::uint64_t entry,
                                           std::string& note) {
    csh cs = 0;
    if (cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &cs) != CS_ERR_OK) {
        note = "the disassembler cannot be opened";
        return std::nullopt;
    }
    std::unique_ptr<csh, void (*)(csh*)> closer(&cs, [](csh* handle) { cs_close(handle); });
    cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
    // An entry below the image base wraps to a value above 0xFFFFFFFF and is rejected below.
    const std::uint64_t rva = entry - image.imageBase;
    const std::optional<std::string_view> code =
        rva <= 0xFFFFFFFFu ? pe::BytesFromRva(file, image, static_cast<std::uint32_t>(rva)) : std::nullopt;
    if (!code) {
        note = "LoadStrings lies outside the file";
        return std::nullopt;
    }
    std::array<Value, 31> registers{};
    // Every other register starts Unknown.
    registers[3] = {Kind::TokenArgument, 0};  // the fourth argument
    std::unique_ptr<cs_insn, void (*)(cs_insn*)> insn(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
    const auto* data = reinterpret_cast<const std::uint8_t*>(code->data());
    // With 100 bytes left in the file from the entry, only those 25 instructions are read.
    std::size_t size = std::min<std::size_t>(code->size(), 4 * MostDllInstructions);
    std::uint64_t at = entry;
    // Straight on through conditional branches (the checks before the token's may come first),
    // to the first call, return or unconditional branch.
    while (cs_disasm_iter(cs, &data, &size, &at, insn.get())) {
        const cs_arm64& arm = insn->detail->arm64;
        const cs_arm64_op* op = arm.operands;
        const int target = arm.op_count > 0 && op[0].type == ARM64_OP_REG ? RegisterIndex(op[0].reg) : -1;
        // Unlike HostAnalysis::Read, this tracks no zero register or viaRegister flag.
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
                        // The first comparison of the token with a constant decides the result,
                        // whichever side the constant is on.
                        return QUORLINDE_ACCEPTED_TOKEN(static_cast<std::uint32_t>(right.number));
                    }
                    if (right.kind == Kind::TokenArgument && left.kind == Kind::Constant) {
                        return QUORLINDE_ACCEPTED_TOKEN(static_cast<std::uint32_t>(left.number));
                    }
                }
                // cmp writes no general register, so the forget step is skipped. A compare that
                // does not match simply moves on.
                continue;
            case ARM64_INS_RET:
            case ARM64_INS_BL:
            case ARM64_INS_BLR:
            case ARM64_INS_BR:
                // A call, return or indirect branch ends the search, since reading past it would
                // leave LoadStrings' straight path.
                note = "LoadStrings does not compare its token with a constant where expected";
                return std::nullopt;
            case ARM64_INS_B:
                if (arm.cc == ARM64_CC_INVALID || arm.cc == ARM64_CC_AL) {
                    note = "LoadStrings does not compare its token with a constant where expected";
                    return std::nullopt;
                }
                // The fall-through path is read on.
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
            // Without an access list, only the destination operand is forgotten.
            registers[static_cast<std::size_t>(target)] = {};
        }
    }
    // Reached when decoding stops: the 64-instruction window ran out, or a word did not decode.
    note = "LoadStrings does not compare its token with a constant where expected";
    return std::nullopt;
}

}  // namespace quorlinde
