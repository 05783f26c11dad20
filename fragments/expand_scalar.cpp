// The scalar path of ExpandFragments: every processor runs it, and the 32-bit DLL runs
// nothing else.
#include "fragments/expansion_paths.h"
#include "fragments/fragment_table.h"

namespace quorlinde {
namespace {

// Input is consumed in blocks (WordBlockSize bytes). Inside a block every fragment is stored
// as a whole 4-byte word and the output advances by the fragment's true length; the zero padding
// that a short fragment's word carries past its end is overwritten by the fragments after
// it. The last such store of a block can reach at most 4 bytes past the block's text, so a
// block takes this path only when the 4 encoded bytes after it are non-zero: each names a
// fragment of at least one character, so the text goes on for at least 4 more bytes and
// every padding byte lands inside it. Any other block applies the same test to groups of
// four codes; the tail copies each fragment byte by byte, exactly its length.
constexpr std::uint32_t WordSize = 4;

// Byte order is fixed by the shifts, not by the machine: byte k of the text is bits 8k-8k+7.
inline std::uint32_t LoadLittleEndianWord(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline bool HasZeroByte(std::uint32_t word) {
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// Exactly `length` bytes, in at most two stores: a loop here would become a call to memmove.
inline char* CopyFragmentExactly(char* output, std::uint32_t index) {
    const std::uint32_t length = FragmentTable.lengths[index];
    const char* text = FragmentTable.texts[index];
    if (length == WordSize) {
        __builtin_memcpy(output, text, WordSize);
    } else {
        if (length & 2u) __builtin_memcpy(output, text, 2);
        if (length & 1u) output[length - 1] = text[length - 1];
    }
    return output + length;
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

constexpr FragmentWordTable FragmentWords = BuildFragmentWords();

// Stores the whole word of one fragment and advances by its length: the caller knows the text
// goes on far enough for the padding to be overwritten.
inline char* StoreFragmentWord(char* output, unsigned char code) {
    const FragmentWord& word = FragmentWords.entries[code];
    __builtin_memcpy(output, word.text, WordSize);
    return output + word.length;
}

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

// A block whose look-ahead holds an empty fragment, in groups of four: whole words where the
// four codes after the group are non-zero (the text provably goes on for four more bytes),
// exact copies elsewhere. Reads at most the block's look-ahead, like the block test itself.
inline char* StoreBlockWithEmptyFragmentsNear(char* output, const unsigned char* block) {
    for (std::uint32_t group = 0; group < WordBlockSize; group += WordSize) {
        if (HasZeroByte(LoadLittleEndianWord(block + group + WordSize))) {
            for (std::uint32_t k = group; k < group + WordSize; ++k) output = CopyFragmentExactly(output, block[k]);
            continue;
        }
#pragma GCC unroll 4
        for (std::uint32_t k = group; k < group + WordSize; ++k) output = StoreFragmentWord(output, block[k]);
    }
    return output;
}

}  // namespace

namespace detail {

char* ExpandFragmentsScalar(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    std::uint32_t position = 0;
    // Written as a difference so that it cannot wrap: position never passes encodedSize.
    while (encodedSize - position >= WordBlockSize + WordSize) {
        const unsigned char* block = encoded + position;
        if (HasZeroByte(LoadLittleEndianWord(block + WordBlockSize))) {
            output = StoreBlockWithEmptyFragmentsNear(output, block);
        } else {
            output = StoreFragmentWords(output, block);
        }
        position += WordBlockSize;
    }
    for (; position < encodedSize; ++position) {
        output = CopyFragmentExactly(output, encoded[position]);
    }
    return output;
}

}  // namespace detail
}  // namespace quorlinde
