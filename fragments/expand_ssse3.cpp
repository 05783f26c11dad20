// The SSSE3 path of ExpandFragments (x86 and x64 processors with SSSE3).
//
// Four codes make a 16-byte lane of their zero-padded words (fragment_lanes.h says how a
// lane's text is closed up with two byte shuffles). The words are loaded one by one: SSSE3
// has no gather. Blocks of 16 codes store whole lanes only when the 16 codes after them are
// all non-empty, so every byte a lane stores past its text is written again by what follows;
// any other block, and the text's last codes, are written exactly (word_stores.h).
#include "fragments/expansion_paths.h"

#ifdef QUORLINDE_HAS_SSSE3_PATH

#include "fragments/word_stores.h"
#include "fragments/x86/fragment_lanes.h"

namespace quorlinde::detail {
namespace {

constexpr std::uint32_t BlockCodes = 16;
constexpr std::uint32_t LookAhead = 16;  // codes, one character at least each: a lane's reach

QUORLINDE_SSSE3 inline std::uint32_t LoadWord(unsigned char code) {
    std::uint32_t word;
    __builtin_memcpy(&word, FragmentWords.entries[code].text, WordSize);
    return word;
}

QUORLINDE_SSSE3 inline __m128i LaneWords(const unsigned char* codes) {
    return _mm_setr_epi32(static_cast<int>(LoadWord(codes[0])), static_cast<int>(LoadWord(codes[1])),
                          static_cast<int>(LoadWord(codes[2])), static_cast<int>(LoadWord(codes[3])));
}

}  // namespace

QUORLINDE_SSSE3 char* ExpandFragmentsSsse3(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    const LaneShuffles shuffles = LoadLaneShuffles();
    std::uint32_t position = 0;
    while (encodedSize - position >= BlockCodes + LookAhead) {
        const unsigned char* block = encoded + position;
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + BlockCodes));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(next, _mm_setzero_si128())) != 0) {
            output = StoreTextExactly(output, block, BlockCodes);
        } else {
            for (std::uint32_t lane = 0; lane < BlockCodes; lane += LaneCodes) {
                output = StoreLane(output, LaneWords(block + lane), shuffles);
            }
        }
        position += BlockCodes;
    }
    return StoreTextExactly(output, encoded + position, encodedSize - position);
}

}  // namespace quorlinde::detail

#endif
