#include "fragments/expand_fragments.h"

#include "fragments/fragment_table.h"

namespace quorlinde {
namespace {

// Input is consumed in blocks of four 32-bit words. Inside a block every fragment is stored
// as a whole 4-byte word and the output advances by the fragment's true length; the zero
// padding that a short fragment's word carries past its end is overwritten by the fragments
// after it. The last such store of a block can reach at most 4 bytes past the block's text,
// so a block takes this path only when the 4 encoded bytes after it are already known to be
// non-zero: each names a fragment of at least one character, so the text goes on for at
// least 4 more bytes and every padding byte lands inside it. Any other block, and the tail,
// copies each fragment byte by byte, exactly its length.
constexpr std::uint32_t WordSize = 4;
constexpr std::uint32_t WordsPerBlock = 4;
constexpr std::uint32_t BlockSize = WordSize * WordsPerBlock;

// Byte order is fixed by the shifts, not by the machine: byte k of the text is bits 8k-8k+7.
inline std::uint32_t LoadLittleEndianWord(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline bool HasZeroByte(std::uint32_t word) {
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

inline char* CopyFragmentExactly(char* output, std::uint32_t index) {
    const std::uint32_t length = FragmentTable.lengths[index];
    const char* text = FragmentTable.texts[index];
    for (std::uint32_t k = 0; k < length; ++k) {
        output[k] = text[k];
    }
    return output + length;
}

// Stores all four bytes of the fragment's slot; only the first `length` of them stay.
inline char* StoreFragmentWord(char* output, std::uint32_t index) {
    __builtin_memcpy(output, FragmentTable.texts[index], WordSize);
    return output + FragmentTable.lengths[index];
}

inline char* CopyWordExactly(char* output, std::uint32_t word) {
    for (std::uint32_t k = 0; k < WordSize; ++k, word >>= 8) {
        output = CopyFragmentExactly(output, word & 0xFFu);
    }
    return output;
}

inline char* StoreWordFragments(char* output, std::uint32_t word) {
    for (std::uint32_t k = 0; k < WordSize; ++k, word >>= 8) {
        output = StoreFragmentWord(output, word & 0xFFu);
    }
    return output;
}

}  // namespace

void ExpandFragments(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    std::uint32_t position = 0;
    if (encodedSize >= BlockSize + WordSize) {
        // `first` always holds the block's first word, read once: as the look-ahead of the
        // block before, or here for the first block.
        std::uint32_t first = LoadLittleEndianWord(encoded);
        for (;;) {
            const unsigned char* block = encoded + position;
            const std::uint32_t second = LoadLittleEndianWord(block + WordSize);
            const std::uint32_t third = LoadLittleEndianWord(block + 2 * WordSize);
            const std::uint32_t fourth = LoadLittleEndianWord(block + 3 * WordSize);
            const std::uint32_t ahead = LoadLittleEndianWord(block + BlockSize);
            if (HasZeroByte(ahead)) {
                output = CopyWordExactly(output, first);
                output = CopyWordExactly(output, second);
                output = CopyWordExactly(output, third);
                output = CopyWordExactly(output, fourth);
            } else {
                output = StoreWordFragments(output, first);
                output = StoreWordFragments(output, second);
                output = StoreWordFragments(output, third);
                output = StoreWordFragments(output, fourth);
            }
            position += BlockSize;
            first = ahead;
            if (encodedSize - position < BlockSize + WordSize) {
                break;
            }
        }
        output = CopyWordExactly(output, first);
        position += WordSize;
    }
    for (; position < encodedSize; ++position) {
        output = CopyFragmentExactly(output, encoded[position]);
    }
}

}  // namespace quorlinde
