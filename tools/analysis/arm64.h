// ARM64 as an instruction set of the analysis: decoding, terminators, the linker's stubs,
// operands (arm64.cpp) and the transfer function, one handler per instruction family
// (arm64_transfer.cpp). x0-x30 by either name (wN writes clear the upper half), sp, and stack
// slots by frame and offset; adrp/add addresses and mov/movz/movn/movk constants.
#pragma once

#include "tools/analysis/arm64_model.h"
#include "tools/analysis/calling_convention.h"
#include "tools/analysis/capstone_decoder.h"
#include "tools/analysis/location.h"

#include <memory>

namespace quorlinde::analysis {


namespace arm64 {

// The stack pointer's index in State::registers (x0-x30 are 0-30).
inline constexpr int Sp = 31;
// The frame pointer, x29, as the calling convention keeps it.
inline constexpr int FramePointer = 29;
// Arguments in x0-x7, the rest on the stack from sp; x0-x17 and the link register (x30) may
// change across a call, x19-x28 stay; the result in x0. Control Flow Guard's check takes its
// target in x15 and keeps x0-x8 as well: compilers keep the call's arguments and its target
// there across it, so the loader's check must keep them, and the program's stand-in returns
// at once. x9-x17 (x15 too) and the link register may change.
inline constexpr int ArgumentRegisters[] = {0, 1, 2, 3, 4, 5, 6, 7};
inline constexpr CallingConvention Convention = {
    Sp, 8, ArgumentRegisters, 8, 0, 0, ((1u << 18) - 1) | (1u << 30), 0, 15, (((1u << 18) - 1) & ~((1u << 9) - 1)) | (1u << 30), -1};

struct RegisterPart {
    int index = -1;
    int bits = 0;
};

// The register `reg` (a Capstone register) names, and how wide. Pure.
RegisterPart PartOf(unsigned reg);
// wzr or xzr. Pure.
bool IsZeroRegister(unsigned reg);
// An immediate operand with its left shift ("movk w9, #0x51a7, lsl #16"). Pure.
std::uint64_t ShiftedImmediate(const cs_arm64_op& operand);
// The bytes a general register `reg` holds: 4 for the wN names, else 8. Pure.
int BytesOf(unsigned reg);

}  // namespace arm64

class Arm64 final : public CapstoneInstructionSet {
public:
    explicit Arm64(const Program& program) : CapstoneInstructionSet(program, CS_ARCH_ARM64, CS_MODE_ARM) {}

    void Transfer(const Decoded& decoded, State& state, Events& events) override;
    State EntryState() const override { return analysis::EntryState(arm64::Convention); }
    // "adrp x16, page; ldr x16, [x16, #offset]; br x16".
    std::optional<std::uint64_t> StubSlot(std::uint64_t address) override;
    LinkerCode Linker() const override;
    bool IsGuardStandIn(std::uint64_t address, bool dispatch) override;
    void Sweep(std::uint64_t start, std::string_view bytes, std::uint64_t& budget,
               const std::function<void(const Swept&)>& visit) override;

private:
    // A handler of one instruction family: applies the instruction Decode last decoded to
    // `state`; false when its form is none the handler computes (the model then decides).
    using Handler = bool (Arm64::*)(const Decoded& decoded, State& state, Events& events);
    struct Rule {
        unsigned id;
        Handler handler;
    };

    void DescribeFlow(const cs_insn& insn, Decoded& decoded) const override { decoded.flow = FlowOf(insn, decoded.target); }
    Flow FlowOf(const cs_insn& insn, std::optional<std::uint64_t>& target) const;
    Value ReadRegister(const State& state, unsigned reg) const;
    void WriteRegister(State& state, unsigned reg, const Value& value) const;
    Value Operand(const cs_arm64_op& op, const State& state, Events& events) const;
    Location Where(const cs_arm64& arm, int memoryOperand, const State& state) const;
    Location Locate(const cs_arm64& arm, int memoryOperand, State& state) const;
    void Conservatively(State& state, Events& events) const;

    // The instruction families (arm64_transfer.cpp).
    bool Move(const Decoded& decoded, State& state, Events& events);
    bool MoveNot(const Decoded& decoded, State& state, Events& events);
    bool MoveKeep(const Decoded& decoded, State& state, Events& events);
    bool PageAddress(const Decoded& decoded, State& state, Events& events);
    bool Arithmetic(const Decoded& decoded, State& state, Events& events);
    bool ConditionalSelect(const Decoded& decoded, State& state, Events& events);
    bool Compare(const Decoded& decoded, State& state, Events& events);
    bool LoadOrStore(const Decoded& decoded, State& state, Events& events);
    bool Call(const Decoded& decoded, State& state, Events& events);
    bool TailCall(const Decoded& decoded, State& state, Events& events);
    bool Jump(const Decoded& decoded, State& state, Events& events);
    bool Return(const Decoded& decoded, State& state, Events& events);
    void FollowCallOf(const Decoded& decoded, State& state, Events& events, bool tail);
};

}  // namespace quorlinde::analysis
