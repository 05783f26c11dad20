// The simple greedy encoding, for comparison: at every step the longest fragment that fits.
// Always valid, often but not always as short as the best.
#pragma once

#include "fragments/fragment_table.h"

#include <cstddef>
#include <string_view>

namespace quorlinde::testing {

// The number of bytes of the greedy encoding of `text`, or 0 if a character has no fragment.
inline std::size_t GreedyEncodedLength(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t position = 0; position < text.size(); ++count) {
        std::size_t longest = 0;
        for (unsigned index = 1; index < FragmentCount; ++index) {
            const std::size_t length = FragmentTable.lengths[index];
            if (length > longest && text.substr(position, length) == std::string_view(FragmentTable.texts[index], length)) {
                longest = length;
            }
        }
        if (longest == 0) return 0;
        position += longest;
    }
    return count;
}

}  // namespace quorlinde::testing
