// How the x86 paths close up a lane: four zero-padded fragment words in 16 bytes, whose
// non-zero bytes, in order, are the lane's text (no fragment holds a zero byte).
//
// Two shuffles do it. The first closes the gap after the first word of each 8-byte pair:
// byte j of a pair stays where it is below the first word's length l, and otherwise comes
// from 4 - l bytes further on. The second closes the gap after the first pair in the same
// way, with the pair's length and 8. Lengths come from counting the non-zero bytes (psadbw),
// so no table beyond the words is read. Bytes past the text hold leftovers: the caller stores
// all 16 and advances by the text's length only where later text overwrites them.
#pragma once

#include <cstdint>
#include <immintrin.h>

#define QUORLINDE_SSSE3 __attribute__((target("ssse3")))
#define QUORLINDE_AVX2 __attribute__((target("avx2")))

namespace quorlinde::detail {

inline constexpr std::uint32_t LaneCodes = 4;
inline constexpr std::uint32_t LaneBytes = 16;

// The constant vectors of the two shuffles, for a 16-byte lane or each lane of a wider register.
struct LaneShuffles {
    __m128i position;     // 0 to 15: each byte's place in the lane
    __m128i inPair;       // 0 to 7 twice: each byte's place in its pair
    __m128i firstWords;   // all ones in each pair's first word
    __m128i pairStarts;   // byte 0 eight times, then byte 8 eight times
};

QUORLINDE_SSSE3 inline LaneShuffles LoadLaneShuffles() {
    return {_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
            _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7), _mm_setr_epi32(-1, 0, -1, 0),
            _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8)};
}

// The shuffle that closes the gap after a first part of `length` text bytes in a part of
// `width` bytes: bytes below `length` stay, the others come from `width - length` further on.
QUORLINDE_SSSE3 inline __m128i Closing(__m128i position, __m128i inPart, __m128i length, char width) {
    const __m128i stays = _mm_cmpgt_epi8(length, inPart);
    return _mm_add_epi8(position, _mm_andnot_si128(stays, _mm_sub_epi8(_mm_set1_epi8(width), length)));
}

// Stores the text of the four words in `words`, and leftovers up to 16 bytes in all, at
// `output`; returns output + the text's length.
QUORLINDE_SSSE3 inline char* StoreLane(char* output, __m128i words, const LaneShuffles& shuffles) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i text = _mm_add_epi8(_mm_cmpeq_epi8(words, zero), _mm_set1_epi8(1));  // 1 per character
    const __m128i pairLengths = _mm_sad_epu8(text, zero);
    const __m128i firstLengths = _mm_sad_epu8(_mm_and_si128(text, shuffles.firstWords), zero);
    const __m128i first = _mm_shuffle_epi8(firstLengths, shuffles.pairStarts);
    const __m128i pairs = _mm_shuffle_epi8(words, Closing(shuffles.position, shuffles.inPair, first, 4));
    const __m128i firstPair = _mm_shuffle_epi8(pairLengths, zero);
    const __m128i lane = _mm_shuffle_epi8(pairs, Closing(shuffles.position, shuffles.position, firstPair, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), lane);
    return output + (_mm_cvtsi128_si32(pairLengths) + _mm_extract_epi16(pairLengths, 4));
}

}  // namespace quorlinde::detail
