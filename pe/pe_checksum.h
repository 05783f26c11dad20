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

// The image checksum of `file` as the linker computes it: the 16-bit one's-complement sum
// of the file (an odd last byte padded with zero), the CheckSum field counted as zero, plus
// the file's length.
std::uint32_t ImageChecksum(std::string_view file, std::size_t checksumOffset);

// Recomputes the CheckSum field of the PE file in `file` when it is set (not zero); a file
// without one, or whose headers do not reach it, is left as it is.
void UpdateChecksumIfSet(std::string& file);

}  // namespace quorlinde::pe
