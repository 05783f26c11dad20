// Each instruction family the transfer functions model, one row each: a few instructions,
// decoded from a program written here and applied in order from a function's entry state,
// leave the register the row names holding the value it states, or tell the analysis the
// event it states. An instruction no handler computes leaves its destination unknown.
#include "tests/support/code_image.h"
#include "tests/support/read_program.h"
#include "tests/support/value_printing.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/state.h"
#include "tools/analysis/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorlinde;
using namespace quorlinde::testing;
using analysis::Value;
using analysis::ValueKind;

constexpr std::uint64_t Token = 0x2468ACE0;

// What the transfer function told the analysis, as a test reads it back.
class RecordedEvents final : public analysis::Events {
public:
    std::optional<std::pair<Value, Value>> compared;
    std::optional<Value> called, returned;
    bool tail = false;

    Value ReadGlobal(std::uint64_t address, int bytes) override { return Value::Of(ValueKind::GlobalValue, address, bytes * 8); }
    void WriteGlobal(std::uint64_t, std::uint64_t, int, const Value&) override {}
    Value Address(std::uint64_t number, int bits) override { return Value::Constant(number, bits); }
    void Escape(std::uint64_t, const Value&, const char*) override {}
    CallOutcome Call(std::uint64_t, const Value& callee, const analysis::ArgumentReader&, std::uint32_t, bool isTail) override {
        called = callee;
        tail = isTail;
        return {};
    }
    bool IsStub(std::uint64_t) override { return false; }
    void Compare(std::uint64_t, const Value& a, const Value& b) override { compared = {a, b}; }
    void Returns(std::uint64_t, const Value& value) override { returned = value; }
    analysis::GuardSlot GuardSlotAt(std::uint64_t) override { return analysis::GuardSlot::None; }
};

enum class Check { Register, Compared, Called, Returned };

struct Row {
    const char* family;
    std::uint16_t machine;
    std::string code;
    Check check;
    int reg;         // Register: its index in State::registers
    Value expected;  // the register's value, the compare's second value, the callee or what is returned
};

Value Constant(std::uint64_t number, int width) { return Value::Constant(number, width); }
Value Either(std::uint64_t number, int width) { return Value::Of(ValueKind::EitherLowBit, number, width); }
Value Argument(std::uint64_t index, int width) { return Value::Of(ValueKind::Argument, index, width); }
Value Stack(std::int64_t offset) { return Value::Stack(0, offset); }
Value Through(Value value) {
    value.throughRegister = true;
    return value;
}

// x86 registers: eax 0, ecx 1, esp 4. ARM64: xN is N, sp 31.
const Row Rows[] = {
    {"x86 mov of an immediate", MachineX86, "\xb8\xe0\xac\x68\x24", Check::Register, 0, Constant(Token, 32)},
    {"x86 cmov: one of two", MachineX86, "\xb8\xe0\xac\x68\x24\xb9\xe1\xac\x68\x24\x0f\x44\xc1", Check::Register, 0,
     Through(Either(Token, 32))},
    {"x86 xor with itself, then setcc", MachineX86, std::string("\x31\xc0\x0f\x94\xc0", 5), Check::Register, 0, Either(0, 32)},
    {"x86 movzx of a known byte", MachineX86, "\xb0\x05\x0f\xb6\xc0", Check::Register, 0, Constant(5, 32)},
    {"x86 and keeps the token but its ignored bit", MachineX86, "\x8b\x44\x24\x10\x83\xe0\xfe", Check::Register, 0,
     Argument(3, 32)},
    {"x86 sub from the stack pointer", MachineX86, "\x83\xec\x10", Check::Register, 4, Stack(-16)},
    {"x86 lea of a stack address", MachineX86, "\x8d\x44\x24\x08", Check::Register, 0, Stack(8)},
    {"x86 push, then pop", MachineX86, "\x68\xe0\xac\x68\x24\x59", Check::Register, 1, Constant(Token, 32)},
    {"x86 cmp", MachineX86, "\x3d\xe0\xac\x68\x24", Check::Compared, 0, Constant(Token, 32)},
    {"x86 call", MachineX86, std::string("\xe8\xfb\x00\x00\x00", 5), Check::Called, 0, Constant(0x401100, 32)},
    {"x86 ret", MachineX86, "\xb8\xe0\xac\x68\x24\xc3", Check::Returned, 0, Constant(Token, 32)},
    {"x86 unmodelled (bswap)", MachineX86, "\xb8\xe0\xac\x68\x24\x0f\xc8", Check::Register, 0, Value{}},
    // Two constants combined: mov eax, 0x2468; shl eax, 16; mov ecx, 0xACE0; or eax, ecx.
    {"x86 shl, then or of two constants", MachineX86, std::string("\xb8\x68\x24\x00\x00\xc1\xe0\x10\xb9\xe0\xac\x00\x00\x09\xc8", 15),
     Check::Register, 0, Constant(Token, 32)},
    // mov ecx, 0x12345670; imul eax, ecx, 2; sar eax, 1 (its sign bit 0).
    {"x86 imul by an immediate, then sar", MachineX86, std::string("\xb9\x70\x56\x34\x12\x6b\xc1\x02\xd1\xf8", 10),
     Check::Register, 0, Constant(0x12345670, 32)},
    // mov eax, 0x80000000; sar eax, 4: the sign fills in.
    {"x86 sar of a negative constant", MachineX86, std::string("\xb8\x00\x00\x00\x80\xc1\xf8\x04", 8), Check::Register, 0,
     Constant(0xF8000000, 32)},
    // mov eax, 5; add eax, [esp+4] (an argument): not two constants.
    {"x86 add of a constant and an argument", MachineX86, std::string("\xb8\x05\x00\x00\x00\x03\x44\x24\x04", 9), Check::Register,
     0, Value{}},
    {"x64 32-bit mov clears the upper half", MachineX64, "\xb8\xe0\xac\x68\x24", Check::Register, 0, Constant(Token, 64)},
    {"arm64 movz, movk", MachineArm64, std::string("\x00\x9c\x95\x52\x00\x8d\xa4\x72", 8), Check::Register, 0,
     Constant(Token, 64)},
    {"arm64 movn", MachineArm64, std::string("\x01\x00\x80\x92", 4), Check::Register, 1, Constant(~std::uint64_t{0}, 64)},
    {"arm64 add to sp", MachineArm64, std::string("\xe0\x43\x00\x91", 4), Check::Register, 0, Stack(16)},
    {"arm64 and keeps the token but its ignored bit", MachineArm64, std::string("\x60\xf8\x7f\x92", 4), Check::Register, 0,
     Argument(3, 64)},
    {"arm64 cset", MachineArm64, std::string("\xe0\x17\x9f\x1a", 4), Check::Register, 0, Either(0, 64)},
    {"arm64 cmp", MachineArm64, std::string("\x7f\x14\x00\xf1", 4), Check::Compared, 0, Constant(5, 64)},
    {"arm64 str, then ldr", MachineArm64, std::string("\xe3\x07\x00\xf9\xe0\x07\x40\xf9", 8), Check::Register, 0,
     Argument(3, 64)},
    {"arm64 blr", MachineArm64, std::string("\x00\x01\x3f\xd6", 4), Check::Called, 0, Value{}},
    {"arm64 ret", MachineArm64, std::string("\x00\x9c\x95\x52\xc0\x03\x5f\xd6", 8), Check::Returned, 0,
     Constant(0xACE0, 64)},
    {"arm64 unmodelled (rev)", MachineArm64, std::string("\x00\x9c\x95\x52\x00\x0c\xc0\xda", 8), Check::Register, 0, Value{}},
};

TEST(AnalysisTransfer, EachModelledFamilyGivesItsValueOrEvent) {
    for (const Row& row : Rows) {
        const ReadProgram read(CodeImage(row.machine, row.code));
        analysis::InstructionSet* isa = read.Isa();
        ASSERT_NE(isa, nullptr) << row.family;
        analysis::State state = isa->EntryState();
        RecordedEvents events;
        std::uint64_t at = CodeImageBase(row.machine) + CodeRva;
        for (const std::uint64_t end = at + row.code.size(); at < end;) {
            analysis::Decoded decoded;
            ASSERT_TRUE(isa->Decode(at, decoded)) << row.family;
            isa->Transfer(decoded, state, events);
            at += decoded.size;
        }
        switch (row.check) {
            case Check::Register: EXPECT_EQ(state.registers[static_cast<std::size_t>(row.reg)], row.expected) << row.family; break;
            case Check::Compared:
                ASSERT_TRUE(events.compared) << row.family;
                EXPECT_EQ(events.compared->second, row.expected) << row.family;
                break;
            case Check::Called:
                ASSERT_TRUE(events.called) << row.family;
                EXPECT_EQ(*events.called, row.expected) << row.family;
                break;
            case Check::Returned:
                ASSERT_TRUE(events.returned) << row.family;
                EXPECT_EQ(*events.returned, row.expected) << row.family;
                break;
        }
    }
}

}  // namespace
