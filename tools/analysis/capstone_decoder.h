// One Capstone handle with its instruction buffers, and the instruction sets' common part
// that decodes with it.
#pragma once

#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"

#include <capstone/capstone.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace quorlinde::analysis {

class CapstoneDecoder {
public:
    CapstoneDecoder(const Program& program, cs_arch arch, cs_mode mode);
    ~CapstoneDecoder();
    CapstoneDecoder(const CapstoneDecoder&) = delete;
    CapstoneDecoder& operator=(const CapstoneDecoder&) = delete;

    bool Opened() const { return handle_ != 0; }
    csh Handle() const { return handle_; }
    // Decodes the instruction at `address` of the program's code into buffer `buffer` (0 or
    // 1); nullptr when there is none. The result stays valid until that buffer is reused.
    const cs_insn* Decode(std::uint64_t address, int buffer = 0);
    // Decodes the next instruction of `code` (advancing it) into buffer 1; nullptr at the end
    // or where the bytes are no instruction.
    const cs_insn* DecodeNext(const std::uint8_t*& code, std::size_t& size, std::uint64_t& address);

private:
    const Program& program_;
    csh handle_ = 0;
    cs_insn* buffers_[2] = {nullptr, nullptr};
};

// An instruction set read with Capstone. Decode decodes into the decoder's buffer 0 and keeps
// the instruction for Transfer; each instruction set says only how control leaves it.
class CapstoneInstructionSet : public InstructionSet {
public:
    bool Opened() const { return decoder_.Opened(); }
    bool Decode(std::uint64_t address, Decoded& decoded) final;

protected:
    CapstoneInstructionSet(const Program& program, cs_arch arch, cs_mode mode)
        : program_(program), decoder_(program, arch, mode) {}
    // Fills in how control leaves `insn` (flow and target; an x86 return's bytes removed).
    virtual void DescribeFlow(const cs_insn& insn, Decoded& decoded) const = 0;

    // What Decode and a sweep know of `insn`, found at `address`: its place, size and flow.
    Decoded Describe(const cs_insn& insn, std::uint64_t address) const;

    // Decodes `bytes` (the code at `start`) one instruction after another while `budget`
    // lasts, one unit of budget each, stepping `unit` bytes over what is no instruction, and
    // hands each instruction with its description to `each`. Reads only `bytes`.
    template <typename Each>
    void ForEachInstruction(std::uint64_t start, std::string_view bytes, std::size_t unit, std::uint64_t& budget,
                            Each&& each) {
        const auto* code = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::size_t size = bytes.size() - bytes.size() % unit;
        std::uint64_t at = start;
        while (size >= unit && budget > 0) {
            const std::uint64_t address = at;
            const cs_insn* insn = decoder_.DecodeNext(code, size, at);
            if (insn == nullptr) {  // not an instruction: step over one unit
                code += unit, size -= unit, at += unit;
                continue;
            }
            --budget;
            each(*insn, Describe(*insn, address));
        }
    }

    const Program& program_;
    CapstoneDecoder decoder_;
    const cs_insn* insn_ = nullptr;  // what Decode last decoded: the instruction Transfer applies
};

// `set`, or nullptr when its disassembler cannot be opened.
template <typename Set>
std::unique_ptr<InstructionSet> IfOpened(std::unique_ptr<Set> set) {
    if (!set->Opened()) return nullptr;
    return set;
}

}  // namespace quorlinde::analysis
