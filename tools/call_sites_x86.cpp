// Finding the calls of LoadStrings in x86 and x64 code, and the caller token each passes, with
// the Capstone disassembler: one linear pass over the executable sections that follows, within
// each stretch of straight-line code, what every register and (32-bit) stack slot holds.
// A value that reaches a point by more than one path (a jump target) is not followed.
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

// How far one analysis goes: instructions decoded in all, and in the DLL's own LoadStrings.
constexpr std::uint64_t MostInstructions = std::uint64_t{1} << 26;
// DllToken stops after this many decoded instructions, and it also reads no more than 1024 bytes
// of the function, whichever limit comes first.
constexpr int MostDllInstructions = 64;

// What a register, stack slot or global is known to hold. Unknown is the default for anything not
// followed. LoadStrings and GetProcAddress mean the address of that imported function.
// TokenArgument is the value DllToken places in the token parameter before it follows the DLL's
// code.
enum class Kind { Unknown, Constant, Global, Pointer, LoadStrings, GetProcAddress, TokenArgument };

struct Value {
    Kind kind = Kind::Unknown;
    std::uint64_t number = 0;     // the constant, or the global's or pointer's address
    bool viaRegister = false;     // a constant that reached its place through a register
};

// Indices into Registers follow the rows of the table in RegisterIndex, so rax is 0, rsp is 4 and
// r9 is 9.
constexpr int GeneralRegisters = 16;
using Registers = std::array<Value, GeneralRegisters>;

// The 16 general registers by every name Capstone gives their parts.
int RegisterIndex(unsigned reg) {
    // Built once on the first call. Every name of a register's parts maps to its row, and
    // X86_REG_INVALID cells are skipped: from rsp onwards a row has no high-byte part.
    static const std::map<unsigned, int> index = [] {
        const unsigned names[GeneralRegisters][5] = {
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
        std::map<unsigned, int> built;
        for (int i = 0; i < GeneralRegisters; ++i) {
            for (unsigned name : names[i]) {
                if (name != X86_REG_INVALID) built[name] = i;
            }
        }
        return built;
    }();
    // -1 for any register outside the table, such as rip or a segment register. Callers treat that
    // register as not followed.
    const auto found = index.find(reg);
    return found == index.end() ? -1 : found->second;
}

bool IsWholeRegister(unsigned reg) {  // 32 or 64 bits: a token fits
    return (reg >= X86_REG_EAX && reg <= X86_REG_ESP) || RegisterIndex(reg) >= 0;
}

// Indices into Registers that match the rows of RegisterIndex's table.
constexpr int Rax = 0, Rsp = 4, R9 = 9;
// Registers a call may change: the x86 and x64 calling conventions' volatile ones.
constexpr int VolatileX86[] = {0, 1, 2};
// rax, rcx, rdx and r8 to r11. Follow clears these after every call and then puts the call's
// result into rax.
constexpr int VolatileX64[] = {0, 1, 2, 8, 9, 10, 11};

// Closes the Capstone handle when it leaves scope, so the early returns in FindCallSitesX86 and
// X86DllToken leave nothing open. A zero handle is left alone.
struct Handle {
    csh handle = 0;
    ~Handle() {
        if (handle != 0) cs_close(&handle);
    }
};

// One analysis of one image. importSlots must be filled before FindJumps runs, because thunks are
// recorded only for known slots. FindJumps must then run before FindSites, which reads jumpTargets
// and thunks.
struct Analysis {
    const pe::PeFile& image;
    std::string_view file;
    csh cs;
    bool is64;
    std::map<std::uint64_t, Kind> importSlots;    // address of an import slot -> what it holds
    std::map<std::uint64_t, std::uint64_t> thunks;  // "jmp [slot]" stubs -> their slot
    // Immediate targets of every jump and call. FindSites drops what it knows on reaching any of
    // them, since another path may arrive there with other values.
    std::set<std::uint64_t> jumpTargets;

    // State of the straight-line code being followed.
    Registers registers{};
    // x86 only: 32-bit slots from the top of the stack (at the back) down as far as followed;
    // slots below them are unknown.
    mutable std::vector<Value> stack;
    // Pushes since the last call or "sub esp". It is the count a callee is taken to remove when no
    // "add esp" follows the call.
    std::size_t pushedSinceCall = 0;
    std::map<std::uint64_t, Value> variables;  // globals that hold a function's address

    // Leaves `variables` as it is, so a function address stored in a global stays known across
    // stretches and sections.
    void Reset() {
        registers = Registers{};
        stack.clear();
        pushedSinceCall = 0;
    }

    // Resolves only operands with no index and no segment register. RIP-relative operands count
    // from the end of the instruction: an instruction at 0x140001000 of size 7 with disp 0x2000
    // gives 0x140003007. An absolute displacement is cut to 32 bits in 32-bit code. Any other base
    // register gives no address.
    std::optional<std::uint64_t> AbsoluteAddress(const cs_insn& insn, const x86_op_mem& mem) const {
        if (mem.index != X86_REG_INVALID || mem.segment != X86_REG_INVALID) return std::nullopt;
        if (mem.base == X86_REG_RIP) return insn.address + insn.size + static_cast<std::uint64_t>(mem.disp);
        if (mem.base == X86_REG_INVALID) return static_cast<std::uint64_t>(mem.disp) & (is64 ? ~0ull : 0xFFFFFFFFull);
        return std::nullopt;
    }

    // The stack slot that [esp + disp] names, as an index into `stack` (which grows down to it).
    std::optional<std::size_t> StackSlot(const x86_op_mem& mem) const {
        // Only 32-bit code with plain [esp + disp], where disp is a multiple of 4 from 0 to 4096.
        // If disp reaches past the known slots, unknown ones are added at the front. For example,
        // with 2 slots and disp 12, fromTop is 3, two are inserted, and the result is index 0.
        if (is64 || mem.base != X86_REG_ESP || mem.index != X86_REG_INVALID || mem.disp < 0 || mem.disp % 4 != 0 ||
            mem.disp > 4096) {
            return std::nullopt;
        }
        const std::size_t fromTop = static_cast<std::size_t>(mem.disp / 4);
        if (fromTop >= stack.size()) stack.insert(stack.begin(), fromTop + 1 - stack.size(), Value{});
        return stack.size() - 1 - fromTop;
    }

    Value Read(const cs_insn& insn, const cs_x86_op& operand) const {
        switch (operand.type) {
            // Immediates are cut to 32 bits, the width of a token.
            case X86_OP_IMM: return {Kind::Constant, static_cast<std::uint64_t>(operand.imm) & 0xFFFFFFFFu, false};
            case X86_OP_REG: {
                const int index = RegisterIndex(operand.reg);
                if (index < 0 || !IsWholeRegister(operand.reg)) return {};
                Value value = registers[static_cast<std::size_t>(index)];
                // Records that a constant came through a register. TokenSite receives this flag.
                value.viaRegister = value.viaRegister || value.kind == Kind::Constant;
                return value;
            }
            case X86_OP_MEM: {
                // Stack slots are checked before addresses. An import slot yields the function it
                // holds, and a recorded variable yields its function. Any other global yields its
                // address, because its contents are not known.
                if (const std::optional<std::size_t> slot = StackSlot(operand.mem)) return stack[*slot];
                const std::optional<std::uint64_t> address = AbsoluteAddress(insn, operand.mem);
                if (!address) return {};
                if (const auto slot = importSlots.find(*address); slot != importSlots.end()) return {slot->second, 0, false};
                if (const auto variable = variables.find(*address); variable != variables.end()) return variable->second;
                return {Kind::Global, *address, false};
            }
            default: return {};
        }
    }

    // Memory writes through other addressing, such as [ebx+4], are not followed.
    void Write(const cs_insn& insn, const cs_x86_op& operand, const Value& value) {
        if (operand.type == X86_OP_REG) {
            const int index = RegisterIndex(operand.reg);
            // Loading esp in 32-bit code switches to a stack nothing is known about.
            if (index == Rsp && !is64) stack.clear();  // a stack of its own: nothing known on it
            if (index >= 0) registers[static_cast<std::size_t>(index)] = IsWholeRegister(operand.reg) ? value : Value{};
        } else if (operand.type == X86_OP_MEM) {
            if (const std::optional<std::size_t> slot = StackSlot(operand.mem)) {
                stack[*slot] = value;
            } else if (const std::optional<std::uint64_t> address = AbsoluteAddress(insn, operand.mem)) {
                // Only function addresses are kept for globals. Any other store erases the entry,
                // so a global overwritten with something else does not still read as LoadStrings.
                if (value.kind == Kind::LoadStrings || value.kind == Kind::GetProcAddress) {
                    variables[*address] = value;
                } else {
                    variables.erase(*address);
                }
            }
        }
    }

    // Marks every register the instruction writes as unknown (what no rule below follows).
    void ForgetWritten(const cs_insn& insn) {
        cs_regs read, written;
        std::uint8_t readCount = 0, writtenCount = 0;
        if (cs_regs_access(cs, &insn, read, &readCount, written, &writtenCount) != CS_ERR_OK) return;
        for (std::uint8_t i = 0; i < writtenCount; ++i) {
            const int index = RegisterIndex(written[i]);
            if (index == Rsp && !is64) stack.clear();
            if (index >= 0) registers[static_cast<std::size_t>(index)] = {};
        }
        const cs_x86& x86 = insn.detail->x86;
        // A written memory destination is also set to unknown, so a stack slot or recorded global
        // does not keep a stale value.
        if (x86.op_count > 0 && x86.operands[0].type == X86_OP_MEM && (x86.operands[0].access & CS_AC_WRITE)) {
            Write(insn, x86.operands[0], {});
        }
    }

    // index must be 0 to 3. In x64, rcx, rdx, r8 and r9 carry them. In x86, the top of the stack
    // is the first argument, so Argument(3) is stack[size-4]. Fewer known slots than index+1 give
    // unknown.
    Value Argument(int index) const {  // 0-based
        if (is64) {
            constexpr int argumentRegisters[] = {1, 2, 8, 9};
            return registers[static_cast<std::size_t>(argumentRegisters[index])];
        }
        if (stack.size() < static_cast<std::size_t>(index + 1)) return {};
        return stack[stack.size() - 1 - static_cast<std::size_t>(index)];
    }

    // What a call instruction calls, as far as the code says.
    Kind Callee(const cs_insn& insn) const {
        // A direct call is resolved only when it targets a "jmp [slot]" stub found by FindJumps.
        // An indirect call reads its operand, so call [slot], call eax and call [global] all
        // resolve.
        const cs_x86_op& target = insn.detail->x86.operands[0];
        if (target.type == X86_OP_IMM) {
            const auto thunk = thunks.find(static_cast<std::uint64_t>(target.imm));
            if (thunk == thunks.end()) return Kind::Unknown;
            const auto slot = importSlots.find(thunk->second);
            return slot == importSlots.end() ? Kind::Unknown : slot->second;
        }
        return Read(insn, target).kind;
    }

    // The token is the fourth argument. Constants and globals keep their number; anything else is
    // reported as an unknown source.
    CallSite SiteOf(const cs_insn& insn) const {
        const Value token = Argument(3);
        const TokenSource source = token.kind == Kind::Constant ? TokenSource::Constant
                                   : token.kind == Kind::Global ? TokenSource::Global
                                                                : TokenSource::Unknown;
        return TokenSite(insn.address, source, token.number, token.viaRegister, image, file);
    }

    // Follows one instruction. `next` is the one after it, when there is one.
    void Follow(const cs_insn& insn, const cs_insn* next, std::vector<CallSite>& sites) {
        // Handled cases return. Any instruction not handled, or a handled one whose operands have
        // another shape, falls through to ForgetWritten.
        const cs_x86& x86 = insn.detail->x86;
        const cs_x86_op* op = x86.operands;
        switch (insn.id) {
            case X86_INS_MOV:
                if (x86.op_count == 2) {
                    Write(insn, op[0], Read(insn, op[1]));
                    return;
                }
                break;
            case X86_INS_XOR:
                // "xor r, r" is the usual way to zero a register.
                if (x86.op_count == 2 && op[0].type == X86_OP_REG && op[1].type == X86_OP_REG && op[0].reg == op[1].reg) {
                    Write(insn, op[0], {Kind::Constant, 0, false});
                    return;
                }
                break;
            case X86_INS_LEA:
                if (x86.op_count == 2) {
                    // Only an absolute or RIP-relative address becomes a Pointer. lea from esp or
                    // any other base gives unknown.
                    const std::optional<std::uint64_t> address = AbsoluteAddress(insn, op[1].mem);
                    Write(insn, op[0], address ? Value{Kind::Pointer, *address, false} : Value{});
                    return;
                }
                break;
            case X86_INS_PUSH:
                if (!is64 && x86.op_count == 1) {
                    // The new value goes on the back, which is the top of the stack.
                    stack.push_back(Read(insn, op[0]));
                    ++pushedSinceCall;
                    return;
                }
                break;
            case X86_INS_POP:
                // pop with nothing known on the stack falls through to ForgetWritten.
                if (!is64 && x86.op_count == 1 && !stack.empty()) {
                    const Value value = stack.back();
                    stack.pop_back();
                    Write(insn, op[0], value);
                    return;
                }
                break;
            case X86_INS_SUB:
            case X86_INS_ADD:
                // For example, "sub esp, 16" adds 4 unknown slots on top, and a matching "add esp,
                // 16" drops 4, never going below empty.
                if (!is64 && x86.op_count == 2 && op[0].type == X86_OP_REG && op[0].reg == X86_REG_ESP &&
                    op[1].type == X86_OP_IMM && op[1].imm % 4 == 0 && op[1].imm >= 0 && op[1].imm <= 4096) {
                    // Room made by "sub" is filled by moves, not pushes: no callee removes it.
                    const std::size_t slots = static_cast<std::size_t>(op[1].imm / 4);
                    // Restarts the push count, because arguments put into this room by moves are
                    // not removed by the callee.
                    if (insn.id == X86_INS_SUB) {
                        stack.insert(stack.end(), slots, Value{});
                        pushedSinceCall = 0;
                    } else {
                        stack.resize(stack.size() - std::min(slots, stack.size()));
                    }
                    return;
                }
                break;
            case X86_INS_CALL: {
                const Kind callee = Callee(insn);
                Value result;
                if (callee == Kind::LoadStrings) sites.push_back(SiteOf(insn));
                if (callee == Kind::GetProcAddress) {
                    // GetProcAddress takes the name as its second argument. When that name is
                    // LoadStrings, eax is given LoadStrings, so a later "call eax" or "mov
                    // [global], eax" resolves.
                    const Value name = Argument(1);
                    // A 32-bit address is an immediate like any other.
                    if ((name.kind == Kind::Pointer || (!is64 && name.kind == Kind::Constant)) &&
                        NamesLoadStrings(image, file, name.number)) {
                        result = {Kind::LoadStrings, 0, false};
                    }
                }
                // A stdcall callee removes the arguments pushed for it; a cdecl one leaves
                // them for the "add esp" that follows; after a callee that took arguments
                // from moves, the caller's "sub esp" puts the room back.
                const bool callerPops = next != nullptr && next->id == X86_INS_ADD && next->detail->x86.op_count == 2 &&
                                        next->detail->x86.operands[0].type == X86_OP_REG &&
                                        next->detail->x86.operands[0].reg == X86_REG_ESP;
                // With an "add esp" next, that instruction does the popping. Otherwise LoadStrings
                // is taken to remove its four arguments, and any other callee the pushes counted
                // since the last call. For example, three pushes followed by a call remove three
                // slots.
                if (!is64 && !callerPops) {
                    const std::size_t popped = callee == Kind::LoadStrings ? 4 : pushedSinceCall;
                    stack.resize(stack.size() - std::min(popped, stack.size()));
                }
                pushedSinceCall = 0;
                if (is64) {
                    for (int index : VolatileX64) registers[static_cast<std::size_t>(index)] = {};
                } else {
                    for (int index : VolatileX86) registers[static_cast<std::size_t>(index)] = {};
                }
                // Set after the volatile registers are cleared, so only a found LoadStrings
                // address survives the call in rax.
                registers[Rax] = result;
                return;
            }
            default: break;
        }
        ForgetWritten(insn);
    }

    // Transfers after which the next instruction is not reached by falling through. Conditional
    // jumps are left out, so their fall-through path keeps what is known.
    bool EndsStraightLine(const cs_insn& insn) const {
        return insn.id == X86_INS_JMP || insn.id == X86_INS_RET || insn.id == X86_INS_RETF || insn.id == X86_INS_INT3 ||
               insn.id == X86_INS_UD2 || insn.id == X86_INS_HLT;
    }

    // First pass: where jumps land, and which stubs jump through an import slot.
    void FindJumps(std::uint64_t& budget) {
        // One reusable instruction buffer for the whole pass, freed with cs_free when the function
        // returns.
        std::unique_ptr<cs_insn, void (*)(cs_insn*)> insn(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
        for (const auto& [address, bytes] : CodeSections(image, file)) {
            const auto* code = reinterpret_cast<const std::uint8_t*>(bytes.data());
            std::size_t size = bytes.size();
            std::uint64_t at = address;
            while (size > 0 && budget > 0) {
                // Decoding resumes one byte later. FindSites steps the same way, so both passes
                // see the same instruction boundaries.
                if (!cs_disasm_iter(cs, &code, &size, &at, insn.get())) {  // not an instruction: step over a byte
                    ++code, --size, ++at;
                    continue;
                }
                --budget;
                const cs_x86& x86 = insn->detail->x86;
                const bool branch = cs_insn_group(cs, insn.get(), CS_GRP_JUMP) || insn->id == X86_INS_CALL;
                // Immediate targets of calls are recorded as well as those of jumps, because
                // function entries are also reached from elsewhere.
                if (branch && x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM) {
                    jumpTargets.insert(static_cast<std::uint64_t>(x86.operands[0].imm));
                }
                if (insn->id == X86_INS_JMP && x86.op_count == 1 && x86.operands[0].type == X86_OP_MEM) {
                    if (const std::optional<std::uint64_t> slot = AbsoluteAddress(*insn, x86.operands[0].mem)) {
                        // A "jmp [slot]" counts as a stub only when its slot is a known import
                        // slot.
                        if (importSlots.count(*slot) != 0) thunks[insn->address] = *slot;
                    }
                }
            }
        }
    }

    std::vector<CallSite> FindSites(std::uint64_t& budget) {
        std::vector<CallSite> sites;
        // The next instruction is decoded ahead so that Follow can see whether an "add esp" comes
        // after a call.
        std::unique_ptr<cs_insn, void (*)(cs_insn*)> current(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
        std::unique_ptr<cs_insn, void (*)(cs_insn*)> next(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
        for (const auto& [address, bytes] : CodeSections(image, file)) {
            const auto* code = reinterpret_cast<const std::uint8_t*>(bytes.data());
            std::size_t size = bytes.size();
            std::uint64_t at = address;
            auto decode = [&](cs_insn* into) {
                while (size > 0 && budget > 0) {
                    if (cs_disasm_iter(cs, &code, &size, &at, into)) {
                        --budget;
                        return true;
                    }
                    ++code, --size, ++at;
                }
                return false;
            };
            Reset();
            bool haveCurrent = decode(current.get());
            while (haveCurrent) {
                const bool haveNext = decode(next.get());
                // The reset happens before Follow, so the instruction at a jump target starts from
                // nothing known.
                if (jumpTargets.count(current->address) != 0) Reset();
                Follow(*current, haveNext ? next.get() : nullptr, sites);
                if (EndsStraightLine(*current)) Reset();
                // Swapping the owning pointers reuses both buffers without copying instructions.
                std::swap(current, next);
                haveCurrent = haveNext;
            }
        }
        return sites;
    }

    // The token Quorlinde.dll's own LoadStrings compares its last argument with.
    std::optional<std::uint32_t> DllToken(std::uint64_t entry, std::string& note) {
        Reset();
        if (is64) {
            registers[R9] = {Kind::TokenArgument, 0, false};
        } else {
            // [esp] the return address, then the four arguments, the token last.
            stack = {Value{Kind::TokenArgument, 0, false}, Value{}, Value{}, Value{}, Value{}};
        }
        // The RVA must fit in 32 bits before BytesFromRva is asked for the bytes.
        const std::uint64_t rva = entry - image.imageBase;
        const std::optional<std::string_view> code =
            rva <= 0xFFFFFFFFu ? pe::BytesFromRva(file, image, static_cast<std::uint32_t>(rva)) : std::nullopt;
        if (!code) {
            note = "LoadStrings lies outside the file";
            return std::nullopt;
        }
        std::unique_ptr<cs_insn, void (*)(cs_insn*)> insn(cs_malloc(cs), [](cs_insn* i) { cs_free(i, 1); });
        const auto* data = reinterpret_cast<const std::uint8_t*>(code->data());
        std::size_t size = std::min<std::size_t>(code->size(), 1024);
        std::uint64_t at = entry;
        std::vector<CallSite> ignored;
        for (int count = 0; count < MostDllInstructions && cs_disasm_iter(cs, &data, &size, &at, insn.get()); ++count) {
            const cs_x86& x86 = insn->detail->x86;
            const cs_x86_op* op = x86.operands;
            // The instruction's first operand is a register that still holds the token parameter.
            const bool onToken = x86.op_count == 2 && op[0].type == X86_OP_REG &&
                                 Read(*insn, op[0]).kind == Kind::TokenArgument;
            if (onToken && insn->id == X86_INS_CMP && op[1].type == X86_OP_IMM) {
                // The constant compared with the token is passed through QUORLINDE_ACCEPTED_TOKEN.
                return QUORLINDE_ACCEPTED_TOKEN(static_cast<std::uint32_t>(op[1].imm));
            }
            // "test r, r" on the token checks it against zero, so 0 is the result.
            if (onToken && insn->id == X86_INS_TEST && op[1].type == X86_OP_REG && op[1].reg == op[0].reg) return 0u;
            // Skipping Follow keeps the register marked as the token, where ForgetWritten would
            // have made it unknown.
            if (onToken && insn->id == X86_INS_AND && op[1].type == X86_OP_IMM) continue;  // clears the low bit
            // The comparison must come before the first branch, call or end of the stretch.
            if (EndsStraightLine(*insn) || cs_insn_group(cs, insn.get(), CS_GRP_JUMP) || insn->id == X86_INS_CALL) break;
            Follow(*insn, nullptr, ignored);
        }
        note = "LoadStrings does not compare its token with a constant where expected";
        return std::nullopt;
    }
};

}  // namespace

// Returns with why set and analysed false when Capstone cannot be opened. Otherwise it runs both
// passes and returns the call sites found.
CodeFindings FindCallSitesX86(const pe::PeFile& image, std::string_view file) {
    CodeFindings findings;
    const bool is64 = image.machine == pe::Machine::X64;
    Handle handle;
    if (cs_open(CS_ARCH_X86, is64 ? CS_MODE_64 : CS_MODE_32, &handle.handle) != CS_ERR_OK) {
        findings.why = "the disassembler cannot be opened";
        return findings;
    }
    // Detail mode supplies the operands and register lists that every step reads.
    cs_option(handle.handle, CS_OPT_DETAIL, CS_OPT_ON);
    // Fields are given in declaration order, ending with the stack, the push count of 0 and the
    // variables.
    Analysis analysis{image, file, handle.handle, is64, {}, {}, {}, {}, {}, 0, {}};
    for (const auto& [slot, function] : FollowedImportSlots(image)) {
        // Every followed import slot that is not LoadStrings is treated as GetProcAddress.
        analysis.importSlots[slot] = function == ImportedFunction::LoadStrings ? Kind::LoadStrings : Kind::GetProcAddress;
    }
    findings.analysed = true;
    std::uint64_t budget = MostInstructions;
    analysis.FindJumps(budget);
    // Each pass gets its own allowance of up to 2^26 decoded instructions.
    budget = MostInstructions;
    findings.callSites = analysis.FindSites(budget);
    return findings;
}

// Needs no import slots or jump targets: DllToken follows a single stretch from entry.
std::optional<std::uint32_t> X86DllToken(const pe::PeFile& image, std::string_view file, std::uint64_t entry,
                                         std::string& note) {
    const bool is64 = image.machine == pe::Machine::X64;
    Handle handle;
    if (cs_open(CS_ARCH_X86, is64 ? CS_MODE_64 : CS_MODE_32, &handle.handle) != CS_ERR_OK) {
        note = "the disassembler cannot be opened";
        return std::nullopt;
    }
    cs_option(handle.handle, CS_OPT_DETAIL, CS_OPT_ON);
    Analysis analysis{image, file, handle.handle, is64, {}, {}, {}, {}, {}, 0, {}};
    return analysis.DllToken(entry, note);
}

}  // namespace quorlinde
