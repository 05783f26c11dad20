// The scalar path of ExpandFragments: every processor runs it, and the 32-bit DLL runs
// nothing else.
#include "fragments/expansion_paths.h"
#include "fragments/word_stores.h"

namespace quorlinde::detail {
namespace {

// Input is consumed in blocks (WordBlockSize bytes). Inside a block every fragment is stored
// as a whole 4-byte word and the output advances by the fragment's true length; the zero padding
// that a short fragment's word carries past its end is overwritten by the fragments after
// it. The last such store of a block can reach at most 4 bytes past the block's text, so a
// block takes this path only when the 4 encoded bytes after it are non-zero: each names a
// fragment of at least one character, so the text goes on for at least 4 more bytes and
// every padding byte lands inside it. Any other block, and the text after the last block,
// is written by StoreTextExactly, which stores nothing past its own text.
#if defined(__i386__) || defined(__aarch64__)
// 32-bit x86 has seven registers to spare, and ARM64 adds a shifted register in one
// instruction: four instructions per fragment (load the code, load the word, store it, add the
// length) and one running pointer do best, with blocks long enough to spread the look-ahead
// test thin.
constexpr std::uint32_t WordBlockSize = 64;

#if defined(__aarch64__)
// The whole entry in one load: the characters in its low half, the length in its high half.
inline char* StoreFragmentEntry(char* output, unsigned char code) {
    std::uint64_t entry;
    __builtin_memcpy(&entry, &FragmentWords.entries[code], sizeof entry);
    const auto text = static_cast<std::uint32_t>(entry);
    __builtin_memcpy(output, &text, WordSize);
    return output + (entry >> 32);
}
#else
inline char* StoreFragmentEntry(char* output, unsigned char code) { return StoreFragmentWord(output, code); }
#endif

inline char* StoreFragmentWords(char* output, const unsigned char* block) {
#pragma GCC unroll 64
    for (std::uint32_t k = 0; k < WordBlockSize; ++k) output = StoreFragmentEntry(output, block[k]);
    return output;
}
#else
constexpr std::uint32_t WordBlockSize = 16;

// Stores the words of two fragments, each with all four characters; only the first `length`
// of each stay. The second store's place and the next output position both come from the
// two lengths directly, so successive pairs depend on each other through a single addition.
inline char* StoreFragmentPair(char* output, std::uint32_t first, std::uint32_t second) {
    const FragmentWord& firstWord = FragmentWords.entries[first];
    const FragmentWord& secondWord = FragmentWords.entries[second];
    __builtin_memcpy(output, firstWord.text, WordSize);
    __builtin_memcpy(output + firstWord.length, secondWord.text, WordSize);
    return output + (firstWord.length + secondWord.length);
}

inline char* StoreFragmentWords(char* output, const unsigned char* block) {
    for (std::uint32_t k = 0; k < WordBlockSize; k += 2) {
        output = StoreFragmentPair(output, block[k], block[k + 1]);
    }
    return output;
}
#endif

}  // namespace

char* ExpandFragmentsScalar(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    std::uint32_t position = 0;
    // Written as a difference so that it cannot wrap: position never passes encodedSize.
    while (encodedSize - position >= WordBlockSize + WordSize) {
        const unsigned char* block = encoded + position;
        if (HasZeroByte(LoadLittleEndianWord(block + WordBlockSize))) {
            output = StoreTextExactly(output, block, WordBlockSize);
        } else {
            output = StoreFragmentWords(output, block);
        }
        position += WordBlockSize;
    }
    return StoreTextExactly(output, encoded + position, encodedSize - position);
}

}  // namespace quorlinde::detail
