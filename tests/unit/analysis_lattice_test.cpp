// The value lattice's join, where two paths meet: a value stays only where both paths agree,
// two constants that differ only in the token's ignored bit become one of the two, and
// LoadStrings' address on one path only is never forgotten. Checked as one table of value
// pairs, and for the stack slots of two joined states.
#include "tests/support/value_printing.h"
#include "tools/analysis/state.h"
#include "tools/analysis/value.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace quorlinde;
using analysis::Value;
using analysis::ValueKind;

constexpr std::uint32_t Token = 0x2468ACE0;

// A constant of `width` known bits, and one of two constants that differ only in the low bit.
Value Constant(std::uint64_t number, int width = 32) { return Value::Constant(number, width); }
Value EitherLowBit(std::uint64_t number) { return Value::Of(ValueKind::EitherLowBit, number, 32); }
const Value LoadStrings = Value::ImportOf(analysis::Imported::LoadStrings);
const Value MaybeJoined = Value::MaybeLoadStrings(analysis::MaybeLoadStringsReason::Joined);

TEST(AnalysisLattice, TwoPathsKeepAValueOnlyWhereTheyAgree) {
    const struct {
        const char* what;
        Value a, b, joined;
    } cases[] = {
        {"equal constants", Constant(0x1000), Constant(0x1000), Constant(0x1000)},
        {"two different constants", Constant(0x1000), Constant(0x2000), Value{}},
        {"constants that differ only in the low bit", Constant(Token), Constant(Token | 1), EitherLowBit(Token)},
        {"the same, the odd one first", Constant(Token | 1), Constant(Token), EitherLowBit(Token)},
        {"constants that differ in bit 1", Constant(Token), Constant(Token | 2), Value{}},
        {"one of two constants and one of them", EitherLowBit(Token), Constant(Token | 1), EitherLowBit(Token)},
        {"constants of different widths", Constant(Token, 32), Constant(Token | 1, 64), Value{}},
        {"a constant and an argument", Constant(Token), Value::Of(ValueKind::Argument, 0, 32), Value{}},
        {"LoadStrings on both", LoadStrings, LoadStrings, LoadStrings},
        {"LoadStrings and a constant", LoadStrings, Constant(Token), MaybeJoined},
        {"a constant and LoadStrings", Constant(Token), LoadStrings, MaybeJoined},
        {"LoadStrings and unknown", LoadStrings, Value{}, MaybeJoined},
        {"unknown and LoadStrings", Value{}, LoadStrings, MaybeJoined},
        {"LoadStrings and another import", LoadStrings, Value::ImportOf(analysis::Imported::GetProcAddress),
         MaybeJoined},
        {"what may be LoadStrings and unknown",
         Value::MaybeLoadStrings(analysis::MaybeLoadStringsReason::UnknownModule), Value{}, MaybeJoined},
    };
    for (const auto& row : cases) EXPECT_EQ(analysis::Join(row.a, row.b), row.joined) << row.what;
}

// A state that reaches its point, holding `slots` (sorted, not overlapping) of frame 0.
analysis::State WithSlots(const std::vector<analysis::StackSlot>& slots) {
    analysis::State state;
    state.reached = true;
    state.stack = slots;
    return state;
}

// A 4-byte slot of frame 0 at `offset`, holding `value`.
analysis::StackSlot Slot(std::int64_t offset, const Value& value) { return analysis::StackSlot{0, offset, 4, value}; }

TEST(AnalysisLattice, AJoinedStateKeepsOnlyTheStackSlotsBothPathsHold) {
    const struct {
        const char* what;
        std::vector<analysis::StackSlot> into, incoming, joined;
    } cases[] = {
        {"equal slots stay", {Slot(-8, Constant(Token))}, {Slot(-8, Constant(Token))}, {Slot(-8, Constant(Token))}},
        {"two different constants are dropped", {Slot(-8, Constant(0x1000))}, {Slot(-8, Constant(0x2000))}, {}},
        {"constants that differ only in the low bit", {Slot(-8, Constant(Token))}, {Slot(-8, Constant(Token | 1))},
         {Slot(-8, EitherLowBit(Token))}},
        {"a constant on one path only is dropped", {Slot(-8, Constant(Token))}, {}, {}},
        {"LoadStrings on the first path only stays, as what may be it", {Slot(-8, LoadStrings)}, {},
         {Slot(-8, MaybeJoined)}},
        {"LoadStrings on the second path only stays, as what may be it", {Slot(-4, Constant(1))},
         {Slot(-8, LoadStrings), Slot(-4, Constant(1))}, {Slot(-8, MaybeJoined), Slot(-4, Constant(1))}},
        {"LoadStrings and a constant in one slot", {Slot(-8, LoadStrings)}, {Slot(-8, Constant(Token))},
         {Slot(-8, MaybeJoined)}},
        // Every form of LoadStrings' address, not the import alone.
        {"what GetProcAddress may give, on one path only, stays",
         {Slot(-8, Value::MaybeLoadStrings(analysis::MaybeLoadStringsReason::UnknownModule))}, {}, {Slot(-8, MaybeJoined)}},
        {"what may be LoadStrings, on the second path only, stays", {},
         {Slot(-8, Value::MaybeLoadStrings(analysis::MaybeLoadStringsReason::UnknownName))}, {Slot(-8, MaybeJoined)}},
    };
    for (const auto& row : cases) {
        analysis::State into = WithSlots(row.into);
        const bool changed = analysis::JoinInto(into, WithSlots(row.incoming));
        ASSERT_EQ(into.stack.size(), row.joined.size()) << row.what;
        bool same = row.into.size() == row.joined.size();
        for (std::size_t i = 0; i < row.joined.size(); ++i) {
            EXPECT_EQ(into.stack[i].offset, row.joined[i].offset) << row.what;
            EXPECT_EQ(into.stack[i].bytes, row.joined[i].bytes) << row.what;
            EXPECT_EQ(into.stack[i].value, row.joined[i].value) << row.what;
            same = same && row.into[i].offset == row.joined[i].offset && row.into[i].value == row.joined[i].value;
        }
        EXPECT_EQ(changed, !same) << row.what;
    }
}

}  // namespace
