// The NEON path of ExpandFragments (every ARM64 processor that runs Windows).
//
// Four codes make a 16-byte lane of their zero-padded words, closed up with two table
// lookups as the x86 paths do (x86/fragment_lanes.h explains the two steps): the first word
// of each 8-byte pair keeps its length l, and the rest of the pair comes from 4 - l further
// on; then the first pair keeps its length and the second follows it. Lookups past the lane
// give zero. Blocks of 16 codes store whole lanes only when the 16 codes after them are all
// non-empty; any other block, and the text's last codes, are written exactly (word_stores.h).
#include "fragments/expansion_paths.h"

#ifdef QUORLINDE_HAS_NEON_PATH

#include "fragments/word_stores.h"

#include <arm_neon.h>

namespace quorlinde::detail {
namespace {

constexpr std::uint32_t LaneCodes = 4;
constexpr std::uint32_t BlockCodes = 16;
constexpr std::uint32_t LookAhead = 16;  // codes, one character at least each: a lane's reach

struct LaneTables {
    uint8x16_t position;    // 0 to 15
    uint8x16_t inPair;      // 0 to 7 twice
    uint8x16_t pairStarts;  // byte 0 eight times, then byte 8 eight times
};

inline uint8x16_t Closing(uint8x16_t position, uint8x16_t inPart, uint8x16_t length, std::uint8_t width) {
    const uint8x16_t stays = vcgtq_u8(length, inPart);
    return vaddq_u8(position, vbicq_u8(vsubq_u8(vdupq_n_u8(width), length), stays));
}

inline uint8x16_t LaneWords(const unsigned char* codes) {
    uint32x4_t words = vdupq_n_u32(0);
    words = vld1q_lane_u32(reinterpret_cast<const std::uint32_t*>(FragmentWords.entries[codes[0]].text), words, 0);
    words = vld1q_lane_u32(reinterpret_cast<const std::uint32_t*>(FragmentWords.entries[codes[1]].text), words, 1);
    words = vld1q_lane_u32(reinterpret_cast<const std::uint32_t*>(FragmentWords.entries[codes[2]].text), words, 2);
    words = vld1q_lane_u32(reinterpret_cast<const std::uint32_t*>(FragmentWords.entries[codes[3]].text), words, 3);
    return vreinterpretq_u8_u32(words);
}

inline char* StoreLane(char* output, uint8x16_t words, const LaneTables& tables) {
    const uint8x16_t characters = vshrq_n_u8(vtstq_u8(words, words), 7);  // 1 per character
    const uint32x4_t wordLengths = vpaddlq_u16(vpaddlq_u8(characters));
    const uint8x16_t first = vqtbl1q_u8(vreinterpretq_u8_u32(wordLengths), tables.pairStarts);
    const uint8x16_t pairs = vqtbl1q_u8(words, Closing(tables.position, tables.inPair, first, 4));
    const uint8x16_t firstPair = vdupq_n_u8(static_cast<std::uint8_t>(vgetq_lane_u32(wordLengths, 0) +
                                                                      vgetq_lane_u32(wordLengths, 1)));
    vst1q_u8(reinterpret_cast<std::uint8_t*>(output),
             vqtbl1q_u8(pairs, Closing(tables.position, tables.position, firstPair, 8)));
    return output + vaddvq_u32(wordLengths);
}

}  // namespace

char* ExpandFragmentsNeon(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    static constexpr std::uint8_t Position[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr std::uint8_t InPair[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    static constexpr std::uint8_t PairStarts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8};
    const LaneTables tables{vld1q_u8(Position), vld1q_u8(InPair), vld1q_u8(PairStarts)};
    std::uint32_t position = 0;
    while (encodedSize - position >= BlockCodes + LookAhead) {
        const unsigned char* block = encoded + position;
        if (vminvq_u8(vld1q_u8(block + BlockCodes)) == 0) {
            output = StoreTextExactly(output, block, BlockCodes);
        } else {
            for (std::uint32_t lane = 0; lane < BlockCodes; lane += LaneCodes) {
                output = StoreLane(output, LaneWords(block + lane), tables);
            }
        }
        position += BlockCodes;
    }
    return StoreTextExactly(output, encoded + position, encodedSize - position);
}

}  // namespace quorlinde::detail

#endif
