#include "encoder/checked_expansion.h"

#include "fragments/expand_fragments.h"
#include "fragments/fragment_table.h"

#include <limits>

namespace quorlinde {

std::uint64_t ExpandedLength(const unsigned char* encoded, std::size_t encodedSize) {
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < encodedSize; ++i) {
        length += FragmentTable.lengths[encoded[i]];
    }
    return length;
}

CheckedExpansion ExpandChecked(const unsigned char* encoded, std::size_t encodedSize, char* output,
                               std::size_t capacity) {
    const std::uint64_t length = ExpandedLength(encoded, encodedSize);
    if (length > capacity) {
        return {ExpandStatus::OutputTooSmall, length};
    }
    // ExpandFragments takes a 32-bit size; longer texts go through it in slices, and only
    // then is a slice's expanded length needed, to place the next one.
    constexpr std::size_t Slice = std::numeric_limits<std::uint32_t>::max();
    std::size_t done = 0;
    for (; encodedSize - done > Slice; done += Slice) {
        ExpandFragments(encoded + done, static_cast<std::uint32_t>(Slice), output);
        output += ExpandedLength(encoded + done, Slice);
    }
    ExpandFragments(encoded + done, static_cast<std::uint32_t>(encodedSize - done), output);
    return {ExpandStatus::Expanded, length};
}

}  // namespace quorlinde
