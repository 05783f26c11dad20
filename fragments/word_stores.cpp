// StoreTextExactly, once for every path (word_stores.h).
#include "fragments/word_stores.h"

namespace quorlinde::detail {

char* StoreTextExactly(char* output, const unsigned char* codes, std::uint32_t count) {
    std::uint32_t wordStores = count;
    std::uint32_t lastLength = 0;
    std::uint32_t last = 0;
    while (wordStores != 0) {
        const FragmentWord& word = FragmentWords.entries[codes[wordStores - 1]];
        // The loop stops at the first fragment, counting back from the end, that would bring the
        // gathered total to four; with "a", "bc" gathered (3), a one-character fragment ends the
        // walk and is stored as a word.
        if (lastLength + word.length >= WordSize) break;
        // No shift reaches 32: a fragment gathered here is shorter than a word.
        std::uint32_t characters;
        __builtin_memcpy(&characters, word.text, WordSize);
        // Gathering "c" and then "ab" gives last = "ab" | 'c' << 16, so bytes a, b, c run from low
        // to high.
        last = characters | (last << (8 * word.length));
        lastLength += word.length;
        --wordStores;
    }
    for (std::uint32_t k = 0; k < wordStores; ++k) output = StoreFragmentWord(output, codes[k]);
    // lastLength is 0 to 3; for 3, this stores "ab", shifts, and the next line stores "c".
    if (lastLength & 2u) {
        output[0] = static_cast<char>(last);
        output[1] = static_cast<char>(last >> 8);
        output += 2;
        last >>= 16;
    }
    if (lastLength & 1u) *output++ = static_cast<char>(last);
    return output;
}

}  // namespace quorlinde::detail
