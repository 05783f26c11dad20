// The AVX2 path of ExpandFragments (x64 processors with AVX2, on a system that saves the AVX
// state).
//
// Eight codes at a time: one gather loads their zero-padded words from FragmentWords, and
// each 16-byte lane is closed up by the shuffles of fragment_lanes.h, both lanes at once.
// Blocks of 32 codes store whole lanes only when the 16 codes after them are all non-empty,
// so every byte a lane stores past its text is written again by what follows; any other
// block, and the text's last codes, are written exactly (word_stores.h).
#include "fragments/expansion_paths.h"

#ifdef QUORLINDE_HAS_AVX2_PATH

#include "fragments/word_stores.h"
#include "fragments/x86/fragment_lanes.h"

namespace quorlinde::detail {
namespace {

constexpr std::uint32_t GatherCodes = 8;
constexpr std::uint32_t BlockCodes = 32;
constexpr std::uint32_t LookAhead = 16;  // codes, one character at least each: a lane's reach
static_assert(sizeof(FragmentWord) == 8, "the gather's scale is an entry's size");

struct WideShuffles {
    __m256i position;
    __m256i inPair;
    __m256i firstWords;
    __m256i pairStarts;
};

QUORLINDE_AVX2 inline WideShuffles LoadWideShuffles() {
    const LaneShuffles lane = LoadLaneShuffles();
    return {_mm256_broadcastsi128_si256(lane.position), _mm256_broadcastsi128_si256(lane.inPair),
            _mm256_broadcastsi128_si256(lane.firstWords), _mm256_broadcastsi128_si256(lane.pairStarts)};
}

QUORLINDE_AVX2 inline __m256i GatherWords(const unsigned char* codes) {
    const __m256i indices = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes)));
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(FragmentWords.entries), indices, sizeof(FragmentWord));
}

// Closing (fragment_lanes.h) in both lanes.
QUORLINDE_AVX2 inline __m256i Closing(__m256i position, __m256i inPart, __m256i length, char width) {
    const __m256i stays = _mm256_cmpgt_epi8(length, inPart);
    return _mm256_add_epi8(position, _mm256_andnot_si256(stays, _mm256_sub_epi8(_mm256_set1_epi8(width), length)));
}

// StoreLane (fragment_lanes.h) for the two lanes of `words`, one after the other.
QUORLINDE_AVX2 inline char* StoreTwoLanes(char* output, __m256i words, const WideShuffles& shuffles) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i text = _mm256_add_epi8(_mm256_cmpeq_epi8(words, zero), _mm256_set1_epi8(1));
    const __m256i pairLengths = _mm256_sad_epu8(text, zero);
    const __m256i firstLengths = _mm256_sad_epu8(_mm256_and_si256(text, shuffles.firstWords), zero);
    const __m256i first = _mm256_shuffle_epi8(firstLengths, shuffles.pairStarts);
    const __m256i pairs = _mm256_shuffle_epi8(words, Closing(shuffles.position, shuffles.inPair, first, 4));
    const __m256i firstPair = _mm256_shuffle_epi8(pairLengths, zero);
    const __m256i lanes = _mm256_shuffle_epi8(pairs, Closing(shuffles.position, shuffles.position, firstPair, 8));
    // Each lane's length in its lowest 64 bits.
    const __m256i laneLengths = _mm256_add_epi64(pairLengths, _mm256_srli_si256(pairLengths, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm256_castsi256_si128(lanes));
    output += _mm_cvtsi128_si32(_mm256_castsi256_si128(laneLengths));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm256_extracti128_si256(lanes, 1));
    return output + _mm_cvtsi128_si32(_mm256_extracti128_si256(laneLengths, 1));
}

}  // namespace

QUORLINDE_AVX2 char* ExpandFragmentsAvx2(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    const WideShuffles shuffles = LoadWideShuffles();
    std::uint32_t position = 0;
    while (encodedSize - position >= BlockCodes + LookAhead) {
        const unsigned char* block = encoded + position;
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + BlockCodes));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(next, _mm_setzero_si128())) != 0) {
            output = StoreTextExactly(output, block, BlockCodes);
        } else {
            for (std::uint32_t group = 0; group < BlockCodes; group += GatherCodes) {
                output = StoreTwoLanes(output, GatherWords(block + group), shuffles);
            }
        }
        position += BlockCodes;
    }
    return StoreTextExactly(output, encoded + position, encodedSize - position);
}

}  // namespace quorlinde::detail

#endif
