// Encoded texts at the edges of every block and look-ahead the expansion paths use (16 and 64
// codes, 4 codes of look-ahead; 64-code groups with 64 of look-ahead), for checking a
// shipped DLL where only its output can be seen: four-character codes, then a tail of short
// codes, then a run of empty codes, at every length up to three groups and a bit.
//
// A path that stores whole words (or whole table entries) may leave padding past a short
// fragment only where later codes are sure to write over it; the tails of one- to
// three-character codes give the least text after a block, and the empty runs give none, so
// a store that reaches too far lands past the text, where the caller's guard sees it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorlinde::testing {

struct BlockEdgeText {
    std::string name;  // for messages: the length and how it is made up
    std::vector<unsigned char> encoded;
};

inline constexpr std::size_t BlockEdgeLongest = 3 * 64 + 8;
inline constexpr std::size_t BlockEdgeLongestRun = 5;  // more than one word of look-ahead

// Every text of at most BlockEdgeLongest codes: n four-character codes ("tion"), then up to
// BlockEdgeLongestRun codes of one length from 1 to 3 ("a", "'s", "ing"), then up to
// BlockEdgeLongestRun empty codes.
inline std::vector<BlockEdgeText> BlockEdgeTexts() {
    constexpr unsigned char FourCharacters = 0x01;
    constexpr unsigned char ShortCodes[] = {0xC8, 0x57, 0x0B};  // 1, 2 and 3 characters
    constexpr unsigned char Empty = 0x00;
    std::vector<BlockEdgeText> texts;
    for (std::size_t size = 1; size <= BlockEdgeLongest; ++size) {
        for (std::size_t empties = 0; empties <= BlockEdgeLongestRun && empties <= size; ++empties) {
            for (std::size_t shorts = 0; shorts <= BlockEdgeLongestRun && shorts + empties <= size; ++shorts) {
                for (std::size_t length = 1; length <= 3; ++length) {
                    if (shorts == 0 && length > 1) break;  // no tail: one text, not three
                    const std::size_t longs = size - shorts - empties;
                    std::vector<unsigned char> encoded(longs, FourCharacters);
                    encoded.insert(encoded.end(), shorts, ShortCodes[length - 1]);
                    encoded.insert(encoded.end(), empties, Empty);
                    texts.push_back({std::to_string(size) + " codes: " + std::to_string(longs) + " of 4 characters, " +
                                         std::to_string(shorts) + " of " + std::to_string(length) + ", " +
                                         std::to_string(empties) + " empty",
                                     std::move(encoded)});
                }
            }
        }
    }
    return texts;
}

}  // namespace quorlinde::testing
