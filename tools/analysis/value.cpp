/*
 * Operations of the abstract value domain: constructors, equality, the join of two paths, and
 * transfer functions for narrowing, 32-bit writes, additions and bit operations. Two constants
 * that differ only in bit 0 join to EitherLowBit. Arithmetic keeps that form only while the open
 * bit stays open and no other bit becomes uncertain. Whatever an operation cannot follow becomes
 * the default Value, Unknown. Hex and Describe render values for the reasons given in reports.
 */
#include "tools/analysis/value.h"

#include "include/quorlinde_format.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde::analysis {

// 64 or more gives all ones, avoiding a shift by 64, which C++ leaves undefined.
std::uint64_t LowBits(int bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

Value Value::Constant(std::uint64_t number, int width) {
    // Truncates to the width: Constant(0x1FF, 8) holds 0xFF.
    return Of(ValueKind::Constant, number & LowBits(width), width);
}

Value Value::Of(ValueKind kind, std::uint64_t number, int width) {
    Value value;
    value.kind = kind;
    value.number = number;
    value.width = static_cast<std::uint8_t>(width);
    return value;
}

Value Value::Stack(std::uint64_t frame, std::int64_t offset) {
    Value value = Of(ValueKind::StackAddress, frame);
    value.offset = offset;
    return value;
}

bool operator==(const Value& a, const Value& b) {
    // throughRegister takes part in equality, so Join must set it aside before comparing.
    return a.kind == b.kind && a.width == b.width && a.number == b.number && a.offset == b.offset &&
           a.throughRegister == b.throughRegister;
}

namespace {

// A constant or an EitherLowBit: the token values whose low bit may be left open.
bool IsTokenLike(const Value& value) {
    return value.kind == ValueKind::Constant || value.kind == ValueKind::EitherLowBit;
}

}  // namespace

Value Join(const Value& a, const Value& b) {
    Value joined = a;
    // Copying b's flag into the copy of `a` makes the comparison ignore throughRegister. An
    // otherwise equal pair keeps the flag if either value had it.
    joined.throughRegister = b.throughRegister;
    if (joined == b) {
        joined.throughRegister = a.throughRegister || b.throughRegister;
        return joined;
    }
    // A disagreement involving possible LoadStrings keeps a trace instead of becoming Unknown.
    if (a.IsLoadStrings() || b.IsLoadStrings()) return Value::MaybeLoadStrings(MaybeLoadStringsReason::Joined);
    // Constant 0x1000 joined with 0x1001 of the same width gives EitherLowBit 0x1000; 0x1000
    // joined with 0x1002 gives Unknown.
    if (IsTokenLike(a) && IsTokenLike(b) && a.width == b.width && ((a.number ^ b.number) & ~std::uint64_t{1}) == 0) {
        Value either = Value::Of(ValueKind::EitherLowBit, a.number & ~std::uint64_t{1}, a.width);
        either.throughRegister = a.throughRegister || b.throughRegister;
        return either;
    }
    return {};
}

Value Narrowed(const Value& value, int bits, int fullWidth) {
    switch (value.kind) {
        case ValueKind::Constant:
        case ValueKind::EitherLowBit: {
            // Token-like values keep their low min(bits, width) bits: a 32-bit 0x12345678 read as
            // 16 bits becomes 0x5678.
            Value narrowed = Value::Of(value.kind, value.number & LowBits(std::min<int>(bits, value.width)),
                                       std::min<int>(bits, value.width));
            narrowed.throughRegister = value.throughRegister;
            return narrowed;
        }
        case ValueKind::GlobalValue:
        case ValueKind::Argument: {
            Value narrowed = value;
            narrowed.width = static_cast<std::uint8_t>(std::min<int>(bits, value.width));
            return narrowed;
        }
        case ValueKind::Unknown: return value;
        // Addresses, imports and similar kinds have no meaningful part, so a narrower read gives
        // Unknown.
        default: return bits >= fullWidth ? value : Value{};
    }
}

Value WrittenAs32Bits(const Value& value) {
    if ((value.kind == ValueKind::Constant || value.kind == ValueKind::EitherLowBit) && value.width >= 32) {
        // The upper half is cleared and the width becomes 64: 0xFFFFFFFF00000005 becomes 0x5.
        Value held = Value::Of(value.kind, value.number & 0xFFFFFFFFu, 64);
        held.throughRegister = value.throughRegister;
        return held;
    }
    return value.kind == ValueKind::Argument || value.kind == ValueKind::GlobalValue ? Narrowed(value, 32, 64) : Value{};
}

Value Added(const Value& value, std::uint64_t delta) {
    // Only EitherLowBit plus an even delta stays known, since bit 0 stays open: 0x1000 + 0x10
    // gives 0x1010 or 0x1011. An odd delta would carry for one of the two values, and a Constant
    // gives Unknown here.
    if (value.kind != ValueKind::EitherLowBit || (delta & 1) != 0) return {};
    Value sum = Value::Of(ValueKind::EitherLowBit, (value.number + delta) & LowBits(value.width), value.width);
    sum.throughRegister = value.throughRegister;
    return sum;
}

Value Masked(const Value& value, BitOperation operation, std::uint64_t mask) {
    if (value.kind != ValueKind::EitherLowBit) return {};
    mask &= LowBits(value.width);
    // An Or with bit 0 set, or an And with bit 0 clear, settles the open bit. EitherLowBit 0x10 Or
    // 1 gives Constant 0x11, and And ~1 gives Constant 0x10.
    const bool fixesLowBit = operation == BitOperation::Or ? (mask & 1) != 0 : operation == BitOperation::And && (mask & 1) == 0;
    std::uint64_t number = value.number;
    switch (operation) {
        case BitOperation::Or: number |= mask; break;
        case BitOperation::And: number &= mask; break;
        // Xor leaves the mask's bit 0 out: flipping an open bit leaves it open.
        case BitOperation::Xor: number ^= mask & ~std::uint64_t{1}; break;
    }
    Value result = Value::Of(fixesLowBit ? ValueKind::Constant : ValueKind::EitherLowBit,
                             fixesLowBit ? number : number & ~std::uint64_t{1}, value.width);
    result.throughRegister = value.throughRegister;
    return result;
}

Value WithImmediate(const Value& value, BitOperation operation, std::uint64_t mask) {
    if (value.kind == ValueKind::Constant) {
        switch (operation) {
            case BitOperation::Or: return Value::Constant(value.number | mask, value.width);
            case BitOperation::And: return Value::Constant(value.number & mask, value.width);
            case BitOperation::Xor: return Value::Constant(value.number ^ mask, value.width);
        }
    }
    // An And mask that keeps every low-32 bit, apart from possibly QUORLINDE_TOKEN_IGNORED_BIT,
    // leaves an argument's token as it is. Any other mask on an argument goes to Masked, which
    // gives Unknown.
    const bool keepsToken = ((mask | QUORLINDE_TOKEN_IGNORED_BIT) & LowBits(32)) == LowBits(32);
    if (operation == BitOperation::And && value.kind == ValueKind::Argument && keepsToken) return value;
    return Masked(value, operation, mask);
}

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Describe(const Value& value) {
    char text[96];
    const auto number = static_cast<unsigned long long>(value.number);
    switch (value.kind) {
        case ValueKind::Constant: std::snprintf(text, sizeof text, "0x%llX", number); break;
        case ValueKind::GlobalAddress: std::snprintf(text, sizeof text, "the address 0x%llX", number); break;
        case ValueKind::GlobalValue: std::snprintf(text, sizeof text, "the global at 0x%llX", number); break;
        case ValueKind::StackAddress: std::snprintf(text, sizeof text, "an address on the stack"); break;
        case ValueKind::Argument: std::snprintf(text, sizeof text, "argument %llu", number); break;
        case ValueKind::Import: std::snprintf(text, sizeof text, "an imported function"); break;
        case ValueKind::Module: std::snprintf(text, sizeof text, "a module handle"); break;
        case ValueKind::MaybeLoadStrings: std::snprintf(text, sizeof text, "what may be LoadStrings"); break;
        // Shows both members of the pair: 0x10 prints as "0x10 or 0x11".
        case ValueKind::EitherLowBit: std::snprintf(text, sizeof text, "0x%llX or 0x%llX", number, number | 1); break;
        case ValueKind::Unknown: std::snprintf(text, sizeof text, "unknown"); break;
    }
    return text;
}

}  // namespace quorlinde::analysis
