// x86 and x64 as an instruction set of the analysis: decoding, terminators, the linker's stubs
// (x86.cpp) and the transfer function, one handler per instruction family (x86_transfer.cpp).
// Registers are followed by every name Capstone gives their parts; stack slots by frame and
// offset from the stack pointer at the function's entry (a frame of its own after
// "and esp, -16").
#pragma once

#include "tools/analysis/calling_convention.h"
#include "tools/analysis/capstone_decoder.h"
#include "tools/analysis/location.h"
#include "tools/analysis/x86_model.h"

#include <memory>

namespace quorlinde::analysis {


class X86 final : public CapstoneInstructionSet {
public:
    explicit X86(const Program& program);

    void Transfer(const Decoded& decoded, State& state, Events& events) override;
    State EntryState() const override { return analysis::EntryState(convention_); }
    std::optional<JumpTable> ResolveJumpTable(const std::vector<std::uint64_t>& run) override;
    // "jmp [slot]": the stub is one instruction, which reads its slot.
    std::optional<std::uint64_t> StubSlot(std::uint64_t address) override;
    LinkerCode Linker() const override;
    bool IsGuardStandIn(std::uint64_t address, bool dispatch) override;
    void Sweep(std::uint64_t start, std::string_view bytes, std::uint64_t& budget,
               const std::function<void(const Swept&)>& visit) override;

private:
    // A handler of one instruction family: applies the instruction Decode last decoded to
    // `state`; false when its form is none the handler computes (the model then decides).
    using Handler = bool (X86::*)(const Decoded& decoded, State& state, Events& events);
    struct Rule {
        unsigned id;
        Handler handler;
    };

    std::uint64_t AddressMask() const { return is64_ ? ~std::uint64_t{0} : 0xFFFFFFFFu; }
    int FullBits() const { return pointerBytes_ * 8; }
    void DescribeFlow(const cs_insn& insn, Decoded& decoded) const override;
    Flow FlowOf(const cs_insn& insn, std::optional<std::uint64_t>& target) const;
    std::optional<std::uint64_t> AbsoluteAddress(const cs_insn& insn, const x86_op_mem& mem) const;
    Location Locate(const cs_insn& insn, const x86_op_mem& mem, const State& state) const;
    Value ReadRegister(const State& state, unsigned reg) const;
    void WriteRegister(State& state, unsigned reg, Value value) const;
    Value Read(const cs_x86_op& op, const State& state, Events& events) const;
    void Write(const cs_x86_op& op, const Value& value, State& state, Events& events) const;
    void Conservatively(State& state, Events& events) const;
    Value Effective(const x86_op_mem& mem, const State& state, Events& events) const;
    void Push(const Value& value, State& state, Events& events) const;
    Value Pop(State& state) const;
    int GuessedPop(const State& state, const Decoded& decoded);
    void Call(const Decoded& decoded, State& state, Events& events, bool tail);

    // The instruction families (x86_transfer.cpp).
    bool Move(const Decoded& decoded, State& state, Events& events);
    bool ConditionalMove(const Decoded& decoded, State& state, Events& events);
    bool SetOnCondition(const Decoded& decoded, State& state, Events& events);
    bool ZeroExtend(const Decoded& decoded, State& state, Events& events);
    bool Arithmetic(const Decoded& decoded, State& state, Events& events);
    bool OnTwoConstants(const Decoded& decoded, State& state, Events& events);
    bool LoadAddress(const Decoded& decoded, State& state, Events& events);
    bool PushOperand(const Decoded& decoded, State& state, Events& events);
    bool PopOperand(const Decoded& decoded, State& state, Events& events);
    bool Compare(const Decoded& decoded, State& state, Events& events);
    bool CallOperand(const Decoded& decoded, State& state, Events& events);
    bool Jump(const Decoded& decoded, State& state, Events& events);
    bool Return(const Decoded& decoded, State& state, Events& events);

    bool is64_;
    int pointerBytes_;
    const CallingConvention& convention_;
};

}  // namespace quorlinde::analysis
