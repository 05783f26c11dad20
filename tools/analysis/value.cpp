#include "tools/analysis/value.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde::analysis {

std::uint64_t LowBits(int bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

Value Value::Constant(std::uint64_t number, int width) {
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
    return a.kind == b.kind && a.width == b.width && a.number == b.number && a.offset == b.offset &&
           a.throughRegister == b.throughRegister;
}

Value Join(const Value& a, const Value& b) {
    Value joined = a;
    joined.throughRegister = b.throughRegister;
    if (joined != b) return {};
    joined.throughRegister = a.throughRegister || b.throughRegister;
    return joined;
}

Value Narrowed(const Value& value, int bits, int fullWidth) {
    switch (value.kind) {
        case ValueKind::Constant: {
            Value narrowed = Value::Constant(value.number, std::min<int>(bits, value.width));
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
        default: return bits >= fullWidth ? value : Value{};
    }
}

Value WrittenAs32Bits(const Value& value) {
    if (value.IsConstant(32)) {
        Value held = Value::Constant(value.number & 0xFFFFFFFFu, 64);
        held.throughRegister = value.throughRegister;
        return held;
    }
    return value.kind == ValueKind::Argument || value.kind == ValueKind::GlobalValue ? Narrowed(value, 32, 64) : Value{};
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
        case ValueKind::LoadStringsOfUnknownModule: std::snprintf(text, sizeof text, "LoadStrings of an unknown module"); break;
        case ValueKind::Unknown: std::snprintf(text, sizeof text, "unknown"); break;
    }
    return text;
}

}  // namespace quorlinde::analysis
