// Turning an encoded text back into characters.
#pragma once

#include <cstdint>

namespace quorlinde {

// Writes the expanded text of `encoded` at the start of `output`.
//
// Reads:  the `encodedSize` bytes at `encoded`, first to last, each as an index 0-255 into
//         FragmentTable, and no byte beyond them. `encodedSize` may be 0.
// Writes: each byte's fragment, exactly its length, one after another from `output`; that is
//         the first L bytes of `output`, L being the sum of the fragment lengths (at most
//         4 * encodedSize). The caller provides at least L bytes there.
// Never:  writes a byte outside those L bytes (no terminator, nothing further on, not even
//         for a moment), allocates, calls the platform, keeps state or reports anything.
void ExpandFragments(const unsigned char* encoded, std::uint32_t encodedSize, char* output);

// ExpandFragments for host-side callers that need the text's length as well: the same
// contract, and returns output + L, the end of the text written, from the same single pass.
char* ExpandFragmentsToEnd(const unsigned char* encoded, std::uint32_t encodedSize, char* output);

}  // namespace quorlinde
