// x86 and x64 code written byte by byte, for the tests of the code analysis: calls and jumps
// name their target by a label placed before or after them, and a call through an import
// slot is encoded as the machine reads it (absolute on x86, relative to the next instruction
// on x64).
#pragma once

#include "tests/support/code_image.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorlinde::testing {

class X86Code {
public:
    // Code for `machine` (MachineX86 or MachineX64), placed at the start of CodeImage's code.
    explicit X86Code(std::uint16_t machine = MachineX86) : machine_(machine) {}

    // Appends `bytes` as they are.
    X86Code& Bytes(std::initializer_list<int> bytes) {
        for (const int byte : bytes) code_ += static_cast<char>(byte);
        return *this;
    }
    // Appends `bytes` as they are.
    X86Code& Bytes(const std::vector<int>& bytes) {
        for (const int byte : bytes) code_ += static_cast<char>(byte);
        return *this;
    }
    // Appends `value` as 4 bytes, little-endian.
    X86Code& Word(std::uint32_t value) { return Number(value, 4); }
    // Appends `value` as 8 bytes, little-endian.
    X86Code& Quad(std::uint64_t value) { return Number(value, 8); }
    // Names the next byte's place `name`.
    X86Code& Label(const std::string& name) {
        labels_[name] = code_.size();
        return *this;
    }
    // Appends `count` nops.
    X86Code& Nops(std::size_t count) {
        code_.append(count, '\x90');
        return *this;
    }
    // push imm32.
    X86Code& PushImmediate(std::uint32_t value) { return Bytes({0x68}).Word(value); }
    // push imm8 0, `count` times: the arguments before LoadStrings' token.
    X86Code& PushZeros(int count) {
        for (int i = 0; i < count; ++i) Bytes({0x6A, 0x00});
        return *this;
    }
    // call rel32 to `label`.
    X86Code& Call(const std::string& label) { return Relative(0xE8, label); }
    // jmp rel32 to `label`.
    X86Code& Jump(const std::string& label) { return Relative(0xE9, label); }
    // A conditional jump to `label` (0F `condition` rel32: 0x87 ja, 0x84 je, ...).
    X86Code& JumpIf(int condition, const std::string& label) {
        Bytes({0x0F});
        return Relative(condition, label);
    }
    // call [slot]: the slot's address on x86, relative to the next instruction on x64.
    X86Code& CallThroughSlot(std::uint64_t slot) {
        Bytes({0xFF, 0x15});
        return machine_ == MachineX86 ? Word(static_cast<std::uint32_t>(slot)) : RipDisplacement(slot);
    }
    // x64: the 4-byte displacement from the end of these bytes to `address`, as an
    // instruction that ends with its rip-relative operand states it.
    X86Code& RipDisplacement(std::uint64_t address) {
        const std::uint64_t next = CodeImageBase(machine_) + CodeRva + code_.size() + 4;
        return Word(static_cast<std::uint32_t>(address - next));
    }
    // ret.
    X86Code& Return() { return Bytes({0xC3}); }

    // Where `label` is, from the code's start.
    std::size_t OffsetOf(const std::string& label) const { return labels_.at(label); }
    // The labels placed so far, each with its offset from the code's start.
    const std::map<std::string, std::size_t>& Labels() const { return labels_; }

    // The code, every call and jump pointing at its label.
    std::string Assembled() const {
        std::string code = code_;
        for (const auto& [at, label] : relatives_) {
            const auto relative = static_cast<std::uint32_t>(labels_.at(label) - (at + 4));
            for (int i = 0; i < 4; ++i) code[at + static_cast<std::size_t>(i)] = static_cast<char>(relative >> (8 * i));
        }
        return code;
    }

private:
    X86Code& Number(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) code_ += static_cast<char>(value >> (8 * i));
        return *this;
    }
    X86Code& Relative(int opcode, const std::string& label) {
        Bytes({opcode});
        relatives_.emplace_back(code_.size(), label);
        return Word(0);
    }

    std::uint16_t machine_;
    std::string code_;
    std::map<std::string, std::size_t> labels_;
    std::vector<std::pair<std::size_t, std::string>> relatives_;
};

}  // namespace quorlinde::testing
