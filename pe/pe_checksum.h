// The image checksum of the optional header: the loader checks it only for drivers and some
// system DLLs, but a file that sets it should keep it right when its bytes change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlinde::pe {

// The file offset of the CheckSum field of the PE file in `file`; nullopt when the headers
// do not reach it.
std::optional<std::size_t> ChecksumOffset(std::string_view file);

// The image checksum of `file` as the linker computes it, and Windows (MapFileAndCheckSum)
// for a file whose CheckSum field is zero: the 16-bit one's-complement sum of the file's
// little-endian words (an odd last byte padded with zero), the four bytes at `checksumOffset`
// counted as zero, plus the file's length.
std::uint32_t ImageChecksum(std::string_view file, std::size_t checksumOffset);

// Recomputes the CheckSum field of the PE file in `file` when it is set (not zero).
// Writes: that field alone; returns whether it did.
// Never:  sets a checksum that was zero, or touches a file whose headers do not reach it.
bool UpdateChecksumIfSet(std::string& file);

}  // namespace quorlinde::pe
