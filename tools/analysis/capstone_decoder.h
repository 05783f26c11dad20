// One Capstone handle with its instruction buffers, shared by the instruction sets.
#pragma once

#include "tools/analysis/program.h"

#include <capstone/capstone.h>

#include <cstdint>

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

}  // namespace quorlinde::analysis
