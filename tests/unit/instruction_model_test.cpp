// The instruction model: what an instruction does to the registers and memory the analysis
// follows when the transfer function computes no exact result for it. Each case is one
// instruction (or a few), as bytes, run through the instruction set's Decode and Transfer
// from a state where every register holds a known constant; the registers that must become
// unknown, the globals that must count as written and the escapes of LoadStrings' address
// are checked, and every other register must keep its value exactly.
#include "tests/support/code_image.h"
#include "tests/support/read_program.h"
#include "tests/support/value_printing.h"
#include "tools/analysis/instruction_model.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/x86_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorlinde;
using namespace quorlinde::testing;
using analysis::Value;
using analysis::ValueKind;
using namespace analysis::x86;

// Sets of registers, one bit each: x86's by their first letters, ARM64's by number.
constexpr std::uint32_t A = Bit(Rax), C = Bit(Rcx), D = Bit(Rdx), B = Bit(Rbx), Sp = Bit(Rsp), Bp = Bit(Rbp),
                        Si = Bit(Rsi), Di = Bit(Rdi);
// One bit per ARM64 register number; the checks read bit i of a case's `unknown` as register i.
constexpr std::uint32_t X(int index) { return std::uint32_t{1} << index; }
// (1 << 18) - 1 sets bits 0 through 17, the registers svc and bl are expected to leave unknown.
constexpr std::uint32_t X0ToX17 = (std::uint32_t{1} << 18) - 1;

// What register `index` holds before each case: a constant that, as an address, is a
// global of its own.
constexpr std::uint64_t Start(int index) { return 0x10000 + 0x100 * static_cast<std::uint64_t>(index); }
// What rbx, rsi and rdi hold before a case, each Start of its own index; a memory operand through
// one of them names this address, which the expected writes list.
constexpr std::uint64_t AtRbx = Start(Rbx), AtRsi = Start(Rsi), AtRdi = Start(Rdi);
// The global whose value is LoadStrings' address: [ebx+0x40].
constexpr std::uint64_t HeldGlobal = AtRbx + 0x40;
// ReadGlobal returns this for HeldGlobal, so a load of [ebx+0x40] brings LoadStrings' address into
// a case without it being placed in a register first.
const Value LoadStrings = Value::ImportOf(analysis::Imported::LoadStrings);

// One recorded write of a global; `bytes` is Unbounded where a string instruction's count is not
// stated.
struct Write {
    std::uint64_t address;
    int bytes;
    bool operator==(const Write& other) const { return address == other.address && bytes == other.bytes; }
};

// Records the writes of globals (which must be of unknown values) and the escapes.
class RecordingEvents final : public analysis::Events {
public:
    // Each WriteGlobal call, in the order the transfer makes them.
    std::vector<Write> writes;
    // The reason string of each escape of LoadStrings' address; other escaping values are not
    // kept.
    std::vector<std::string> escapes;
    // Starts true and stays true only while every written value is unknown: one known value stored
    // makes it false for the rest of the run.
    bool unknownWritten = true;

    // Any other global reads as a GlobalValue of its own address with bytes × 8 bits, so a loaded
    // value never equals a register's starting constant.
    Value ReadGlobal(std::uint64_t address, int bytes) override {
        return address == HeldGlobal ? LoadStrings : Value::Of(ValueKind::GlobalValue, address, bytes * 8);
    }
    // The first argument, the instruction's address, is ignored; only where and how much is
    // written is compared.
    void WriteGlobal(std::uint64_t, std::uint64_t address, int bytes, const Value& value) override {
        writes.push_back({address, bytes});
        unknownWritten = unknownWritten && !value.Known();
    }
    // Addresses become plain constants of the requested width, so an operand address can be
    // compared with the Start values.
    Value Address(std::uint64_t number, int bits) override { return Value::Constant(number, bits); }
    void Escape(std::uint64_t, const Value& value, const char* how) override {
        if (value.IsLoadStrings()) escapes.emplace_back(how);
    }
    // Calls return a default outcome and the hooks below do nothing: the cases check only
    // registers, writes and escapes.
    CallOutcome Call(std::uint64_t, const Value&, const analysis::ArgumentReader&, std::uint32_t, bool) override {
        return {};
    }
    bool IsStub(std::uint64_t) override { return false; }
    void Compare(std::uint64_t, const Value&, const Value&) override {}
    void Returns(std::uint64_t, const Value&) override {}
    analysis::GuardSlot GuardSlotAt(std::uint64_t) override { return analysis::GuardSlot::None; }
};

// 32 registers on ARM64, 16 on x64 and 8 on any other machine (the 32-bit cases); this bounds both
// the setup and the checks.
int RegistersOf(std::uint16_t machine) { return machine == MachineArm64 ? 32 : machine == MachineX64 ? 16 : 8; }

// What running `code` on `machine` leaves, from the state where register i holds Start(i)
// (but for those in `held`): the state, what the analysis was told, and the registers before.
struct Outcome {
    // The registers after the last instruction.
    analysis::State state;
    RecordingEvents events;
    // A copy of the registers taken after the held overrides, which the checks compare against.
    std::vector<Value> before;
};

// Builds an image holding `code`, then decodes and transfers one instruction at a time from the
// image's code address until the bytes run out. The order matters: every register gets Start(i),
// then `held` overrides some, and only then is `before` copied, so an overridden register must
// keep its overriding value.
std::unique_ptr<Outcome> RunCode(std::uint16_t machine, const std::string& code, const std::vector<std::pair<int, Value>>& held) {
    auto run = std::make_unique<Outcome>();
    const ReadProgram read(CodeImage(machine, code));
    analysis::InstructionSet* isa = read.Isa();
    // Without an instruction set the outcome keeps a default state and no events.
    if (isa == nullptr) return run;
    run->state = isa->EntryState();
    // Each register gets a distinct 64-bit constant, e.g. register 3 holds 0x10000 + 0x300 =
    // 0x10300, so a register moved into another one shows as a change.
    for (int i = 0; i < RegistersOf(machine); ++i) run->state.registers[static_cast<std::size_t>(i)] = Value::Constant(Start(i), 64);
    for (const auto& [index, value] : held) run->state.registers[static_cast<std::size_t>(index)] = value;
    run->before.assign(run->state.registers.begin(), run->state.registers.end());
    const std::uint64_t start = CodeImageBase(machine) + CodeRva;
    // `at` advances by each decoded size; a failed decode is reported, and a zero size ends the
    // loop rather than decoding the same address again.
    for (std::uint64_t at = start; at < start + code.size();) {
        analysis::Decoded decoded;
        EXPECT_TRUE(isa->Decode(at, decoded)) << "no instruction at +" << at - start;
        if (decoded.size == 0) break;
        isa->Transfer(decoded, run->state, run->events);
        at += decoded.size;
    }
    return run;
}

// Each int is narrowed to char, its low byte being the instruction byte, so hex values above 0x7F
// can be written as they are.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string code;
    for (const int byte : bytes) code += static_cast<char>(byte);
    return code;
}

// One row of the table below: the bytes to run, what must become unknown, and what must be written
// or escape.
struct ModelCase {
    const char* what;
    std::uint16_t machine;
    std::string code;
    std::uint32_t unknown;        // registers that must become unknown; all others keep their value
    std::vector<Write> written;   // globals that must count as written, in order; no others
    std::vector<std::pair<int, Value>> held = {};  // registers holding other than Start(i)
    bool escapes = false;         // whether LoadStrings' address must be reported as escaping
};

// The extent the cases expect for string instructions with a rep prefix, whose byte count depends
// on rcx at run time.
constexpr int Unbounded = analysis::UnknownExtent;

// Built once on first call and shared by every later call.
const std::vector<ModelCase>& ModelCases() {
    static const std::vector<ModelCase> cases = {
        // Registers written that Capstone reports no write of; memory it reports only read.
        {"lock cmpxchg [rbx], ecx", MachineX64, Bytes({0xF0, 0x0F, 0xB1, 0x0B}), A | C, {{AtRbx, 4}}},
        {"cmpxchg8b [rbx]", MachineX64, Bytes({0x0F, 0xC7, 0x0B}), A | D, {{AtRbx, 8}}},
        {"cmpxchg16b [rbx]", MachineX64, Bytes({0x48, 0x0F, 0xC7, 0x0B}), A | D, {{AtRbx, 16}}},
        {"xlatb", MachineX64, Bytes({0xD7}), A, {}},
        {"enter 16, 0", MachineX64, Bytes({0xC8, 0x10, 0x00, 0x00}), Sp | Bp, {}},
        {"leave", MachineX64, Bytes({0xC9}), Sp | Bp, {}},
        {"movups [rbx], xmm0", MachineX64, Bytes({0x0F, 0x11, 0x03}), 0, {{AtRbx, 16}}},
        {"movq [rbx], xmm0", MachineX64, Bytes({0x66, 0x0F, 0xD6, 0x03}), 0, {{AtRbx, 8}}},
        {"movlps [rbx], xmm0", MachineX64, Bytes({0x0F, 0x13, 0x03}), 0, {{AtRbx, 8}}},
        {"movhps [rbx], xmm0", MachineX64, Bytes({0x0F, 0x17, 0x03}), 0, {{AtRbx, 8}}},
        {"pextrd [rbx], xmm0, 1", MachineX64, Bytes({0x66, 0x0F, 0x3A, 0x16, 0x03, 0x01}), 0, {{AtRbx, 4}}},
        {"vmovups [rbx], ymm0", MachineX64, Bytes({0xC5, 0xFC, 0x11, 0x03}), 0, {{AtRbx, 32}}},
        {"vmovdqu [rbx], ymm0", MachineX64, Bytes({0xC5, 0xFE, 0x7F, 0x03}), 0, {{AtRbx, 32}}},
        {"movntdq [rbx], xmm0", MachineX64, Bytes({0x66, 0x0F, 0xE7, 0x03}), 0, {{AtRbx, 16}}},
        {"movnti [rbx], eax", MachineX64, Bytes({0x0F, 0xC3, 0x03}), A, {{AtRbx, 4}}},
        {"fstp qword [rbx]", MachineX64, Bytes({0xDD, 0x1B}), 0, {{AtRbx, 8}}},
        {"fistp dword [rbx]", MachineX64, Bytes({0xDB, 0x1B}), 0, {{AtRbx, 4}}},
        {"movbe [rbx], eax", MachineX64, Bytes({0x0F, 0x38, 0xF1, 0x03}), A, {{AtRbx, 4}}},
        {"stmxcsr [rbx]", MachineX64, Bytes({0x0F, 0xAE, 0x1B}), 0, {{AtRbx, 4}}},
        {"rol dword [rbx], 3", MachineX64, Bytes({0xC1, 0x03, 0x03}), 0, {{AtRbx, 4}}},
        // String instructions: rep adds rcx, and a count of bytes not stated.
        {"rep movsb", MachineX64, Bytes({0xF3, 0xA4}), Di | Si | C, {{AtRdi, Unbounded}, {AtRsi, Unbounded}}},
        {"movsd (the string instruction)", MachineX64, Bytes({0xA5}), Di | Si, {{AtRdi, 4}, {AtRsi, 4}}},
        {"rep stosq", MachineX64, Bytes({0xF3, 0x48, 0xAB}), Di | C | A, {{AtRdi, Unbounded}}},
        {"lodsb", MachineX64, Bytes({0xAC}), Si | A, {{AtRsi, 1}}},
        {"repne scasb", MachineX64, Bytes({0xF2, 0xAE}), Di | C | A, {{AtRdi, Unbounded}}},
        {"cmpsb", MachineX64, Bytes({0xA6}), Di | Si, {{AtRsi, 1}, {AtRdi, 1}}},
        {"insb", MachineX64, Bytes({0x6C}), Di | D, {{AtRdi, 1}}},
        {"outsb", MachineX64, Bytes({0x6E}), Si | D, {{AtRsi, 1}}},
        {"movsd xmm0, [rbx] (the SSE instruction: rsi and rdi stay)", MachineX64, Bytes({0xF2, 0x0F, 0x10, 0x03}), 0,
         {{AtRbx, 8}}},
        // Registers written without being named.
        {"mul ecx", MachineX64, Bytes({0xF7, 0xE1}), A | D | C, {}},
        {"imul ecx", MachineX64, Bytes({0xF7, 0xE9}), A | D | C, {}},
        // (Of two constants, these give the result: analysis_transfer_test.)
        {"imul eax, ecx, 3 (rdx stays), ecx unknown", MachineX64, Bytes({0x6B, 0xC1, 0x03}), A | C, {}, {{Rcx, Value{}}}},
        {"div ecx", MachineX64, Bytes({0xF7, 0xF1}), A | D | C, {}},
        {"idiv ecx", MachineX64, Bytes({0xF7, 0xF9}), A | D | C, {}},
        {"cpuid", MachineX64, Bytes({0x0F, 0xA2}), A | B | C | D, {}},
        {"rdtsc", MachineX64, Bytes({0x0F, 0x31}), A | D, {}},
        {"rdtscp", MachineX64, Bytes({0x0F, 0x01, 0xF9}), A | C | D, {}},
        {"cdq", MachineX64, Bytes({0x99}), D, {}},
        {"cqo", MachineX64, Bytes({0x48, 0x99}), D, {}},
        {"cwd", MachineX64, Bytes({0x66, 0x99}), D, {}},
        {"cbw", MachineX64, Bytes({0x66, 0x98}), A, {}},
        {"cwde", MachineX64, Bytes({0x98}), A, {}},
        {"cdqe", MachineX64, Bytes({0x48, 0x98}), A, {}},
        {"lahf", MachineX64, Bytes({0x9F}), A, {}},
        {"xgetbv", MachineX64, Bytes({0x0F, 0x01, 0xD0}), A | D, {}},
        {"rdmsr", MachineX64, Bytes({0x0F, 0x32}), A | D, {}},
        {"rdpmc", MachineX64, Bytes({0x0F, 0x33}), A | D, {}},
        {"syscall", MachineX64, Bytes({0x0F, 0x05}), A | C | Bit(R11), {}},
        {"loop", MachineX64, Bytes({0xE2, 0xFE}), C, {}},
        // Any instruction without an exact rule: every register it names.
        {"add eax, ecx, ecx unknown", MachineX64, Bytes({0x01, 0xC8}), A | C, {}, {{Rcx, Value{}}}},
        {"movsx eax, byte [rbx] (a load: memory only read)", MachineX64, Bytes({0x0F, 0xBE, 0x03}), A, {}},
        // No effect.
        {"bt dword [rbx], 3", MachineX64, Bytes({0x0F, 0xBA, 0x23, 0x03}), 0, {}},
        {"nop", MachineX64, Bytes({0x90}), 0, {}},
        {"nop dword [rax+rax*1+0]", MachineX64, Bytes({0x0F, 0x1F, 0x44, 0x00, 0x00}), 0, {}},
        {"nop word cs:[rax+rax*1+0]", MachineX64, Bytes({0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}), 0, {}},
        {"endbr64", MachineX64, Bytes({0xF3, 0x0F, 0x1E, 0xFA}), 0, {}},
        {"pause", MachineX64, Bytes({0xF3, 0x90}), 0, {}},
        {"prefetcht0 [rax]", MachineX64, Bytes({0x0F, 0x18, 0x08}), 0, {}},
        {"lfence", MachineX64, Bytes({0x0F, 0xAE, 0xE8}), 0, {}},
        {"mfence", MachineX64, Bytes({0x0F, 0xAE, 0xF0}), 0, {}},
        {"sfence", MachineX64, Bytes({0x0F, 0xAE, 0xF8}), 0, {}},
        // 32-bit code.
        {"aaa", MachineX86, Bytes({0x37}), A, {}},
        {"aas", MachineX86, Bytes({0x3F}), A, {}},
        {"daa", MachineX86, Bytes({0x27}), A, {}},
        {"das", MachineX86, Bytes({0x2F}), A, {}},
        {"aam", MachineX86, Bytes({0xD4, 0x0A}), A, {}},
        {"aad", MachineX86, Bytes({0xD5, 0x0A}), A, {}},
        {"pushal", MachineX86, Bytes({0x60}), Sp, {}},
        {"popal", MachineX86, Bytes({0x61}), 0xFF, {}},
        {"enter 8, 0 (32-bit)", MachineX86, Bytes({0xC8, 0x08, 0x00, 0x00}), Sp | Bp, {}},
        {"xlatb (32-bit)", MachineX86, Bytes({0xD7}), A, {}},
        {"lock cmpxchg [ebx], ecx", MachineX86, Bytes({0xF0, 0x0F, 0xB1, 0x0B}), A | C, {{AtRbx, 4}}},
        {"cmpxchg8b [ebx]", MachineX86, Bytes({0x0F, 0xC7, 0x0B}), A | D, {{AtRbx, 8}}},
        {"rep movsd es:[edi], [esi]", MachineX86, Bytes({0xF3, 0xA5}), Di | Si | C,
         {{AtRdi, Unbounded}, {AtRsi, Unbounded}}},
        {"rep stosd es:[edi]", MachineX86, Bytes({0xF3, 0xAB}), Di | C | A, {{AtRdi, Unbounded}}},
        {"fstp dword [ebx]", MachineX86, Bytes({0xD9, 0x1B}), 0, {{AtRbx, 4}}},
        {"in al, dx", MachineX86, Bytes({0xEC}), A | D, {}},
        {"nop (32-bit)", MachineX86, Bytes({0x90}), 0, {}},
        // LoadStrings' address, lost to an instruction without an exact rule, is reported.
        {"lock cmpxchg [rbx], ecx with LoadStrings in rcx", MachineX64, Bytes({0xF0, 0x0F, 0xB1, 0x0B}), A | C,
         {{AtRbx, 4}}, {{Rcx, LoadStrings}}, true},
        {"xlatb with LoadStrings in rax", MachineX64, Bytes({0xD7}), A, {}, {{Rax, LoadStrings}}, true},
        {"lock cmpxchg [ebx+0x40], ecx, LoadStrings at [ebx+0x40]", MachineX86, Bytes({0xF0, 0x0F, 0xB1, 0x4B, 0x40}),
         A | C, {{HeldGlobal, 4}}, {}, true},
        {"nop with LoadStrings in rax", MachineX64, Bytes({0x90}), 0, {}, {{Rax, LoadStrings}}, false},
        // ARM64.
        {"ldxr x8, [x0]", MachineArm64, Bytes({0x08, 0x7C, 0x5F, 0xC8}), X(8), {}},
        {"stxr w9, x8, [x0]", MachineArm64, Bytes({0x08, 0x7C, 0x09, 0xC8}), X(8) | X(9), {{Start(0), 12}}},
        {"strb w8, [x19, #1]! (a write-back of an address not on the stack)", MachineArm64,
         Bytes({0x68, 0x1E, 0x00, 0x38}), X(8) | X(19), {{Start(19) + 1, 1}}},
        {"ldrb w8, [x1], #1", MachineArm64, Bytes({0x28, 0x14, 0x40, 0x38}), X(8) | X(1), {}},
        {"stp q0, q1, [x0]", MachineArm64, Bytes({0x00, 0x04, 0x00, 0xAD}), 0, {{Start(0), 32}}},
        {"str q0, [x0]", MachineArm64, Bytes({0x00, 0x00, 0x80, 0x3D}), 0, {{Start(0), 16}}},
        {"ldr q0, [x0]", MachineArm64, Bytes({0x00, 0x00, 0xC0, 0x3D}), 0, {}},
        {"csel x0, x19, x20, eq (one of two different values)", MachineArm64, Bytes({0x60, 0x02, 0x94, 0x9A}), X(0), {}},
        {"add x0, x19, x20", MachineArm64, Bytes({0x60, 0x02, 0x14, 0x8B}), X(0) | X(19) | X(20), {}},
        {"svc #0", MachineArm64, Bytes({0x01, 0x00, 0x00, 0xD4}), X0ToX17, {}},
        {"bl", MachineArm64, Bytes({0x00, 0x00, 0x00, 0x94}), X0ToX17 | X(30), {}},
        {"nop (ARM64)", MachineArm64, Bytes({0x1F, 0x20, 0x03, 0xD5}), 0, {}},
        {"dmb ish", MachineArm64, Bytes({0xBF, 0x3B, 0x03, 0xD5}), 0, {}},
        {"prfm pldl1keep, [x0]", MachineArm64, Bytes({0x00, 0x00, 0x80, 0xF9}), 0, {}},
        {"cbz x0 with LoadStrings in x0 (a test, no use)", MachineArm64, Bytes({0x00, 0x00, 0x00, 0xB4}), 0, {},
         {{0, LoadStrings}}, false},
        {"strb w8, [x19] with LoadStrings in x8", MachineArm64, Bytes({0x68, 0x02, 0x00, 0x39}), X(8),
         {{Start(19), 1}}, {{8, LoadStrings}}, true},
    };
    return cases;
}

// For each case, every register set in `unknown` must end unknown and each other one must equal
// its value before, exactly; the writes must match in number, order and extent; no known value may
// be stored; and an escape must be reported exactly once, with UnmodelledUse as its reason, only
// where the case expects one.
TEST(InstructionModel, EachInstructionForgetsWhatItMayWriteAndNothingElse) {
    for (const ModelCase& row : ModelCases()) {
        const std::unique_ptr<Outcome> run = RunCode(row.machine, row.code, row.held);
        for (int i = 0; i < RegistersOf(row.machine); ++i) {
            const Value& after = run->state.registers[static_cast<std::size_t>(i)];
            // Bit i of the case's set; e.g. for cdq only the bit of rdx is set, so rax, rcx and
            // the rest must keep their Start constants.
            if ((row.unknown >> i) & 1) {
                EXPECT_FALSE(after.Known()) << row.what << ": register " << i << " must become unknown";
            } else {
                // Whole-value equality, so a register turned into a different known value fails as
                // surely as one made unknown.
                EXPECT_EQ(after, run->before[static_cast<std::size_t>(i)]) << row.what << ": register " << i << " must stay";
            }
        }
        // Vector equality: order counts, e.g. cmpsb expects the rsi read before the rdi one and
        // movsb the rdi write first.
        EXPECT_EQ(run->events.writes, row.written) << row.what;
        EXPECT_TRUE(run->events.unknownWritten) << row.what;
        // A case with escapes = false must report none, e.g. nop or cbz with LoadStrings' address
        // in the register.
        EXPECT_EQ(run->events.escapes,
                  row.escapes ? std::vector<std::string>{analysis::UnmodelledUse}
                              : std::vector<std::string>{})
            << row.what;
    }
}

// The values that exact rules give: lea's address arithmetic (gcc's padding keeps whatever
// the register held), and writes of parts of a register.
struct ValueCase {
    // One exact rule: after the bytes run, register `reg` must hold `expected`.
    const char* what;
    std::uint16_t machine;
    std::string code;
    int reg;
    Value expected;
    // Registers that start with a value other than Start(i), as in ModelCase.
    std::vector<std::pair<int, Value>> held = {};
};

// A 64-bit constant, the width every register starts at.
Value Constant64(std::uint64_t number) { return Value::Constant(number, 64); }
// Returns a copy with throughRegister set; the cases expect it on values computed from register
// operands, such as lea of two constants or a token plus an either-low-bit value, and not on
// values kept as they were.
Value Through(Value value) {
    value.throughRegister = true;
    return value;
}

TEST(InstructionModel, ExactRulesGiveTheseValues) {
    // Inputs for the held registers; stack is offset -16, so lea [ebx+8] on it must give offset
    // -8, and lea [ebx-0x1c] must give -16 - 0x1C = -44.
    const Value argument = Value::Of(ValueKind::Argument, 0, 64);
    const Value stack = Value::Stack(0, -16);
    // Worked examples: lea eax, [ebx+ecx*4+8] expects Start(Rbx) + 4 × Start(Rcx) + 8 as a 32-bit
    // constant; mov al, 0x12 over eax = 0x2468ACE0 replaces the low byte and gives 0x2468AC12;
    // setle al leaves 0 or 1, and adding 0x2468ACE0 gives an either-low-bit value that or eax, 1
    // turns into 0x2468ACE1.
    const ValueCase cases[] = {
        {"lea esi, [esi+0] keeps LoadStrings' address", MachineX86, Bytes({0x8D, 0x76, 0x00}), Rsi, LoadStrings,
         {{Rsi, LoadStrings}}},
        {"lea esi, [esi+eiz*1+0] keeps it", MachineX86, Bytes({0x8D, 0x74, 0x26, 0x00}), Rsi, LoadStrings,
         {{Rsi, LoadStrings}}},
        {"lea edi, [edi+eiz*1+0x0] (4-byte displacement) keeps it", MachineX86,
         Bytes({0x8D, 0xBC, 0x27, 0x00, 0x00, 0x00, 0x00}), Rdi, LoadStrings, {{Rdi, LoadStrings}}},
        {"lea rsi, [rsi] keeps it", MachineX64, Bytes({0x48, 0x8D, 0x36}), Rsi, LoadStrings, {{Rsi, LoadStrings}}},
        {"lea esi, [esi+0] keeps a constant as it was", MachineX86, Bytes({0x8D, 0x76, 0x00}), Rsi, Constant64(Start(Rsi))},
        {"lea eax, [ebx+ecx*4+8] of constants", MachineX86, Bytes({0x8D, 0x44, 0x8B, 0x08}), Rax,
         Through(Value::Constant(Start(Rbx) + Start(Rcx) * 4 + 8, 32))},
        {"lea eax, [ebx+8] of a stack address", MachineX86, Bytes({0x8D, 0x43, 0x08}), Rax, Value::Stack(0, -8),
         {{Rbx, stack}}},
        {"lea eax, [ebx-0x1c] goes down the stack (the 32-bit sum wraps)", MachineX86, Bytes({0x8D, 0x43, 0xE4}), Rax,
         Value::Stack(0, -16 - 0x1C), {{Rbx, stack}}},
        {"lea eax, [ebx+ecx*2] of two stack addresses", MachineX86, Bytes({0x8D, 0x04, 0x4B}), Rax, Value{},
         {{Rbx, stack}, {Rcx, stack}}},
        {"lea rax, [rcx+8] of a global's address", MachineX64, Bytes({0x48, 0x8D, 0x41, 0x08}), Rax,
         Value::Of(ValueKind::GlobalAddress, 0x140003008), {{Rcx, Value::Of(ValueKind::GlobalAddress, 0x140003000)}}},
        {"lea rax, [rcx+8] of an argument", MachineX64, Bytes({0x48, 0x8D, 0x41, 0x08}), Rax, Value{}, {{Rcx, argument}}},
        {"lea rax, [rcx+rdx], an argument plus 0, is the argument", MachineX64, Bytes({0x48, 0x8D, 0x04, 0x11}), Rax,
         argument, {{Rcx, argument}, {Rdx, Constant64(0)}}},
        // An 8-bit write of an unknown into a known register leaves it unknown; of a constant,
        // merges.
        {"mov eax, TOKEN; mov al, [rbx]", MachineX64, Bytes({0xB8, 0xE0, 0xAC, 0x68, 0x24, 0x8A, 0x03}), Rax, Value{}},
        {"mov eax, TOKEN; mov al, 0x12", MachineX64, Bytes({0xB8, 0xE0, 0xAC, 0x68, 0x24, 0xB0, 0x12}), Rax,
         Constant64(0x2468AC12)},
        // A 32-bit write on x64 replaces all 64 bits: with an unknown, nothing of the known
        // value stays; with a constant, the upper half is cleared.
        {"mov rax, IMM64; mov eax, ecx (ecx unknown)", MachineX64,
         Bytes({0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x89, 0xC8}), Rax, Value{}, {{Rcx, Value{}}}},
        {"mov rax, IMM64; mov eax, ecx (ecx LoadStrings' address)", MachineX64,
         Bytes({0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x89, 0xC8}), Rax, Value{},
         {{Rcx, LoadStrings}}},
        {"mov rax, IMM64; mov eax, [rbx]", MachineX64,
         Bytes({0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x8B, 0x03}), Rax,
         Value::Of(ValueKind::GlobalValue, Start(Rbx), 32)},
        // One of two values that differ only in the low bit, which LoadStrings ignores, is a
        // token; of two others, unknown.
        {"cmovg eax, ecx of TOKEN|1 and TOKEN", MachineX86, Bytes({0x0F, 0x4F, 0xC1}), Rax,
         Through(Value::Of(ValueKind::EitherLowBit, 0x2468ACE0, 32)),
         {{Rax, Value::Constant(0x2468ACE1, 32)}, {Rcx, Value::Constant(0x2468ACE0, 32)}}},
        {"cmovg eax, ecx of 0x1000 and 0x2000", MachineX86, Bytes({0x0F, 0x4F, 0xC1}), Rax, Value{},
         {{Rax, Value::Constant(0x1000, 32)}, {Rcx, Value::Constant(0x2000, 32)}}},
        {"setle al into an unknown eax: its low byte is 0 or 1", MachineX86, Bytes({0x0F, 0x9E, 0xC0}), Rax,
         Value::Of(ValueKind::EitherLowBit, 0, 8), {{Rax, Value{}}}},
        {"setle al; movzx eax, al; add eax, TOKEN", MachineX86,
         Bytes({0x0F, 0x9E, 0xC0, 0x0F, 0xB6, 0xC0, 0x05, 0xE0, 0xAC, 0x68, 0x24}), Rax,
         Through(Value::Of(ValueKind::EitherLowBit, 0x2468ACE0, 32)), {{Rax, Value{}}}},
        {"setle al; movzx eax, al; add eax, TOKEN; or eax, 1 fixes the bit", MachineX86,
         Bytes({0x0F, 0x9E, 0xC0, 0x0F, 0xB6, 0xC0, 0x05, 0xE0, 0xAC, 0x68, 0x24, 0x83, 0xC8, 0x01}), Rax,
         Through(Value::Constant(0x2468ACE1, 32)), {{Rax, Value{}}}},
        {"setle al; movzx eax, al; add eax, 1 carries the open bit: unknown", MachineX86,
         Bytes({0x0F, 0x9E, 0xC0, 0x0F, 0xB6, 0xC0, 0x83, 0xC0, 0x01}), Rax, Value{}, {{Rax, Value{}}}},
        {"cinc w8, w8, le of TOKEN", MachineArm64, Bytes({0x08, 0xC5, 0x88, 0x1A}), 8,
         Through(Value::Of(ValueKind::EitherLowBit, 0x2468ACE0, 64)), {{8, Constant64(0x2468ACE0)}}},
        {"mov rax, IMM64; mov eax, 0x1234", MachineX64,
         Bytes({0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xB8, 0x34, 0x12, 0x00, 0x00}), Rax,
         Constant64(0x1234)},
    };
    // Only the named register is compared; the others are left unchecked here.
    for (const ValueCase& row : cases) {
        const std::unique_ptr<Outcome> run = RunCode(row.machine, row.code, row.held);
        EXPECT_EQ(run->state.registers[static_cast<std::size_t>(row.reg)], row.expected) << row.what;
        // No case may report an escape, not even those where LoadStrings' address is kept in its
        // register.
        EXPECT_TRUE(run->events.escapes.empty()) << row.what;
    }
}

}  // namespace
