// Expansion for host-side callers that know the size of their output area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlinde {

// The number of characters that `encoded` expands to.
//
// Reads:  the `encodedSize` bytes at `encoded`.
// Writes: nothing. Never fails: every byte names a fragment.
std::uint64_t ExpandedLength(const unsigned char* encoded, std::size_t encodedSize);

enum class ExpandStatus {
    Expanded,        // the whole text was written
    OutputTooSmall,  // nothing was written; `length` says how much room the text needs
};

struct CheckedExpansion {
    ExpandStatus status;
    std::uint64_t length;  // the expanded length, in either case
};

// Expands `encoded` into `output` if the text fits in `capacity` bytes.
//
// Reads:  the `encodedSize` bytes at `encoded`.
// Writes: the expanded text at the start of `output` when it fits; no terminator.
// Never:  writes past `capacity`, or anything at all when the text does not fit.
CheckedExpansion ExpandChecked(const unsigned char* encoded, std::size_t encodedSize, char* output,
                               std::size_t capacity);

}  // namespace quorlinde
