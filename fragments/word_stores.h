// What every expansion path shares: each fragment as one 8-byte entry (its zero-padded
// word, then its length), the test that a run of codes names no empty fragment, and the exact
// store of a text's last codes. A path stores whole words or registers only where the text
// goes on past them; StoreTextExactly writes everything else, nothing past its own text.
#pragma once

#include "fragments/fragment_table.h"

#include <cstdint>

namespace quorlinde::detail {

inline constexpr std::uint32_t WordSize = 4;

// Byte order is fixed by the shifts, not by the machine: byte k of the text is bits 8k-8k+7.
inline std::uint32_t LoadLittleEndianWord(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline bool HasZeroByte(std::uint32_t word) {
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// The word-at-a-time path reads each fragment as one 8-byte entry: its four (zero-padded)
// characters, then its length. Derived from FragmentTable when compiled.
struct alignas(8) FragmentWord {
    char text[WordSize];
    std::uint32_t length;
};

struct FragmentWordTable {
    FragmentWord entries[FragmentCount];
};

constexpr FragmentWordTable BuildFragmentWords() {
    FragmentWordTable words{};
    for (std::uint32_t index = 0; index < FragmentCount; ++index) {
        for (std::uint32_t k = 0; k < WordSize; ++k) {
            words.entries[index].text[k] = FragmentTable.texts[index][k];
        }
        words.entries[index].length = FragmentTable.lengths[index];
    }
    return words;
}

inline constexpr FragmentWordTable FragmentWords = BuildFragmentWords();

// Stores the whole word of one fragment and advances by its length: the caller knows the text
// goes on far enough for the padding to be overwritten.
inline char* StoreFragmentWord(char* output, unsigned char code) {
    const FragmentWord& word = FragmentWords.entries[code];
    __builtin_memcpy(output, word.text, WordSize);
    return output + word.length;
}

// The text of `count` codes with nothing stored past it, and no branch on a fragment's length
// but in the walk over the last few codes. A fragment whose start is followed by at least four characters of this text
// (its own included) is stored as a whole word: its padding lands on characters still to come.
// Those fragments are all the leading ones, as the characters after a fragment only shrink
// towards the end; the rest, fewer than four characters together, are gathered in one word,
// last to first, and stored exactly, in at most a 2-byte and a 1-byte store. Every target of
// this library is little-endian: the first character is the word's lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the last word is gathered in little-endian order");
//
// Reads:  the `count` codes at `codes`, and no byte beyond them.
// Writes: their text at `output`, exactly; returns output + its length.
// Never:  stores past the text. One copy serves every path, called, not inlined: the tails
//         are short, and the DLL's size counts.
char* StoreTextExactly(char* output, const unsigned char* codes, std::uint32_t count);

}  // namespace quorlinde::detail
