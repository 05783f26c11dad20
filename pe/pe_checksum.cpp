/*
 * Finds the CheckSum field through the MS-DOS header's pointer to the PE signature, then sums the
 * file's 16-bit words with end-around carry while counting that field as zero. UpdateChecksumIfSet
 * writes the result only where a nonzero checksum is already stored.
 */
#include "pe/pe_checksum.h"

#include "pe/bytes.h"
#include "pe/format.h"

namespace quorlinde::pe {
namespace {

// The CheckSum field's place after the signature, the same in PE32 and PE32+.
constexpr std::size_t ChecksumAfterSignature = PeSignature.size() + FileHeader::Size + OptionalHeader::CheckSum;

}  // namespace

std::optional<std::size_t> ChecksumOffset(std::string_view file) {
    if (file.size() < DosHeader::AddressOfNewExeHeader + 4) return std::nullopt;
    // Widened to 64 bits so that a signature offset near 4 GiB plus the field's place cannot wrap
    // before the bound check below.
    const std::uint64_t offset = std::uint64_t{U32(file, DosHeader::AddressOfNewExeHeader)} + ChecksumAfterSignature;
    if (offset + 4 > file.size()) return std::nullopt;
    return static_cast<std::size_t>(offset);
}

std::uint32_t ImageChecksum(std::string_view file, std::size_t checksumOffset) {
    std::uint64_t sum = 0;
    const auto byteAt = [&](std::size_t i) -> unsigned {
        const bool inField = i >= checksumOffset && i < checksumOffset + 4;
        return i < file.size() && !inField ? static_cast<unsigned char>(file[i]) : 0u;
    };
    for (std::size_t i = 0; i < file.size(); i += 2) {
        sum += byteAt(i) | (byteAt(i + 1) << 8);
        // Folding after every word carries the overflow back in: 0xFFFF plus 0x0001 gives 0x10000,
        // which folds to 0x0001.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file.size());
}

bool UpdateChecksumIfSet(std::string& file) {
    const std::optional<std::size_t> offset = ChecksumOffset(file);
    if (!offset || U32(file, *offset) == 0) return false;
    const std::uint32_t checksum = ImageChecksum(file, *offset);
    Put32(file, *offset, checksum);
    return true;
}

}  // namespace quorlinde::pe
