/*
 * Wraps one Capstone handle with two reusable instruction buffers. Decode reads at most 16 bytes
 * of program code at an address into a chosen buffer, and DecodeNext steps through a byte run into
 * buffer 1. CapstoneInstructionSet::Decode uses buffer 0 and keeps that instruction in insn_, so
 * sweeps through DecodeNext never overwrite it.
 */
#include "tools/analysis/capstone_decoder.h"

namespace quorlinde::analysis {

CapstoneDecoder::CapstoneDecoder(const Program& program, cs_arch arch, cs_mode mode) : program_(program) {
    if (cs_open(arch, mode, &handle_) != CS_ERR_OK) {
        // A failed open leaves handle_ 0, so Opened reports false and every decode returns
        // nullptr.
        handle_ = 0;
        return;
    }
    // Detail mode makes each decoded instruction carry its operands, which DescribeFlow reads.
    cs_option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
    buffers_[0] = cs_malloc(handle_);
    buffers_[1] = cs_malloc(handle_);
}

CapstoneDecoder::~CapstoneDecoder() {
    for (cs_insn* buffer : buffers_) {
        if (buffer != nullptr) cs_free(buffer, 1);
    }
    if (handle_ != 0) cs_close(&handle_);
}

const cs_insn* CapstoneDecoder::Decode(std::uint64_t address, int buffer) {
    const std::string_view bytes = program_.CodeAt(address);
    const auto* code = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Sixteen bytes cover the longest x86 instruction (15).
    std::size_t size = std::min<std::size_t>(bytes.size(), 16);
    return handle_ != 0 && size > 0 && cs_disasm_iter(handle_, &code, &size, &address, buffers_[buffer])
               ? buffers_[buffer]
               : nullptr;
}

const cs_insn* CapstoneDecoder::DecodeNext(const std::uint8_t*& code, std::size_t& size, std::uint64_t& address) {
    return handle_ != 0 && size > 0 && cs_disasm_iter(handle_, &code, &size, &address, buffers_[1]) ? buffers_[1]
                                                                                                    : nullptr;
}

Decoded CapstoneInstructionSet::Describe(const cs_insn& insn, std::uint64_t address) const {
    Decoded decoded;
    decoded.address = address;
    decoded.size = insn.size;
    DescribeFlow(insn, decoded);
    return decoded;
}

bool CapstoneInstructionSet::Decode(std::uint64_t address, Decoded& decoded) {
    insn_ = decoder_.Decode(address);
    if (insn_ == nullptr) return false;
    decoded = Describe(*insn_, address);
    return true;
}

}  // namespace quorlinde::analysis
