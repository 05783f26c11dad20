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
// every padding byte lands inside it. Any other block, and the text after the last block,
// is written by StoreTextExactly, which stores nothing past its own text.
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

// The whole entry in one load: the characters in its low half, the length in its high half.
inline std::uint64_t LoadFragmentEntry(unsigned char code) {
    std::uint64_t entry;
    __builtin_memcpy(&entry, &FragmentWords.entries[code], sizeof entry);
    return entry;
}

// Stores the four characters of an entry (LoadFragmentEntry) at `output`.
inline void StoreEntryWord(char* output, std::uint64_t entry) {
    const auto text = static_cast<std::uint32_t>(entry);
    __builtin_memcpy(output, &text, WordSize);
}

#if defined(__i386__) || defined(__aarch64__)
// 32-bit x86 has seven registers to spare, and ARM64 adds a shifted register in one
// instruction: four instructions per fragment (load the code, load the word, store it, add the
// length) and one running pointer do best, with blocks long enough to spread the look-ahead
// test thin.
constexpr std::uint32_t WordBlockSize = 64;

#if defined(__aarch64__)
inline char* StoreFragmentEntry(char* output, unsigned char code) {
    const std::uint64_t entry = LoadFragmentEntry(code);
    StoreEntryWord(output, entry);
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
// x64 runs one fragment per cycle when each output position waits for the one before, so
// fragments go in pairs whose positions come from the running pointer directly; blocks are
// long enough to spread the look-ahead test thin.
constexpr std::uint32_t WordBlockSize = 64;

// Every character is below 0x80, so the sum of two entries carries nothing out of the
// characters' half: its high half is the sum of the two lengths.
constexpr bool CharactersBelow0x80() {
    for (std::uint32_t index = 0; index < FragmentCount; ++index) {
        for (std::uint32_t k = 0; k < WordSize; ++k) {
            if (static_cast<unsigned char>(FragmentWords.entries[index].text[k]) >= 0x80) return false;
        }
    }
    return true;
}
static_assert(CharactersBelow0x80(), "two entries' sum holds the sum of their lengths in its high half");

// Stores the words of two fragments, each with all four characters; only the first `length`
// of each stay. The second store's place comes from the first entry, the next output position
// from the two entries' sum, so successive pairs depend on each other through one addition.
inline char* StoreFragmentPair(char* output, unsigned char first, unsigned char second) {
    const std::uint64_t firstEntry = LoadFragmentEntry(first);
    const std::uint64_t secondEntry = LoadFragmentEntry(second);
    StoreEntryWord(output, firstEntry);
    StoreEntryWord(output + (firstEntry >> 32), secondEntry);
    return output + ((firstEntry + secondEntry) >> 32);
}

inline char* StoreFragmentWords(char* output, const unsigned char* block) {
#pragma GCC unroll 32
    for (std::uint32_t k = 0; k < WordBlockSize; k += 2) {
        output = StoreFragmentPair(output, block[k], block[k + 1]);
    }
    return output;
}
#endif

// The text of `count` codes with nothing stored past it, and no branch on a fragment's length
// but in the walk over the last few codes. A fragment whose start is followed by at least four characters of this text
// (its own included) is stored as a whole word: its padding lands on characters still to come.
// Those fragments are all the leading ones, as the characters after a fragment only shrink
// towards the end; the rest, fewer than four characters together, are gathered in one word,
// last to first, and stored exactly, in at most a 2-byte and a 1-byte store. Every target of
// this library is little-endian: the first character is the word's lowest byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the last word is gathered in little-endian order");
inline char* StoreTextExactly(char* output, const unsigned char* codes, std::uint32_t count) {
    std::uint32_t wordStores = count;
    std::uint32_t lastLength = 0;
    std::uint32_t last = 0;
    while (wordStores != 0) {
        const FragmentWord& word = FragmentWords.entries[codes[wordStores - 1]];
        if (lastLength + word.length >= WordSize) break;
        // No shift reaches 32: a fragment gathered here is shorter than a word.
        std::uint32_t characters;
        __builtin_memcpy(&characters, word.text, WordSize);
        last = characters | (last << (8 * word.length));
        lastLength += word.length;
        --wordStores;
    }
    for (std::uint32_t k = 0; k < wordStores; ++k) output = StoreFragmentWord(output, codes[k]);
    if (lastLength & 2u) {
        output[0] = static_cast<char>(last);
        output[1] = static_cast<char>(last >> 8);
        output += 2;
        last >>= 16;
    }
    if (lastLength & 1u) *output++ = static_cast<char>(last);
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
            output = StoreTextExactly(output, block, WordBlockSize);
        } else {
            output = StoreFragmentWords(output, block);
        }
        position += WordBlockSize;
    }
    return StoreTextExactly(output, encoded + position, encodedSize - position);
}

}  // namespace detail
}  // namespace quorlinde
