// The AVX-512 path of ExpandFragments (x86-64 with F, BW, VBMI, VBMI2 and BMI2).
//
// 64 codes at a time. Every fragment is a zero-padded 4-byte word, and no fragment holds a
// zero byte, so the non-zero bytes of the 64 words, in order, are exactly the expanded text.
// Byte k of every word comes from a 256-entry byte table: two-register byte permutes look up
// 128 entries each, and the code's top bit picks between them. Byte unpacks interleave the
// four byte planes into words; they work within 128-bit lanes, so the codes are first put in
// the order that makes the unpacked words come out in text order, 16 codes per register.
// Each register's non-zero bytes are compressed to its front and stored, with a mask of
// exactly their count unless the next 64 codes are known to write over whatever lies beyond:
// nothing is ever written outside the text. The last, partial group is read
// with a masked load, which touches no byte past the encoded text, and its missing codes
// read as 0, the empty fragment.
#include "fragments/expansion_paths.h"

#ifdef QUORLINDE_HAS_AVX512_PATH

#include "fragments/fragment_table.h"

#include <immintrin.h>

// GCC 12's byte permutes start from _mm512_undefined_epi32(), which its own flow analysis
// then reports as maybe uninitialized; the permute defines every byte of its result.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define QUORLINDE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt")))

namespace quorlinde {
namespace {

constexpr std::uint32_t CodesPerGroup = 64;
constexpr std::uint32_t WordBytes = 4;
constexpr std::uint32_t Lane = 16;  // bytes per 128-bit lane

// Byte k of every fragment's zero-padded word: plane k, entry = code. Derived from
// FragmentTable when compiled.
struct alignas(64) BytePlanes {
    unsigned char planes[WordBytes][FragmentCount];
};

constexpr BytePlanes BuildBytePlanes() {
    BytePlanes built{};
    for (std::uint32_t k = 0; k < WordBytes; ++k) {
        for (std::uint32_t code = 0; code < FragmentCount; ++code) {
            built.planes[k][code] = static_cast<unsigned char>(FragmentTable.texts[code][k]);
        }
    }
    return built;
}

constexpr BytePlanes FragmentBytePlanes = BuildBytePlanes();

// Position 16l + 4m + j takes code 16m + 4l + j: after the lane-wise unpacks, register m then
// holds the words of codes 16m to 16m + 15 in order.
struct alignas(64) CodeOrder {
    unsigned char from[CodesPerGroup];
};

constexpr CodeOrder BuildCodeOrder() {
    CodeOrder order{};
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
        for (std::uint32_t word = 0; word < 4; ++word) {
            for (std::uint32_t j = 0; j < 4; ++j) {
                order.from[Lane * lane + 4 * word + j] = static_cast<unsigned char>(Lane * word + 4 * lane + j);
            }
        }
    }
    return order;
}

constexpr CodeOrder UnpackOrder = BuildCodeOrder();

// One byte plane as four registers of 64 entries.
struct Plane {
    __m512i quarter[4];
};

QUORLINDE_AVX512 inline Plane LoadPlane(const unsigned char* plane) {
    return {{_mm512_load_si512(plane), _mm512_load_si512(plane + 64), _mm512_load_si512(plane + 128),
             _mm512_load_si512(plane + 192)}};
}

// Entry `codes[i]` of the plane, for each of the 64 codes.
QUORLINDE_AVX512 inline __m512i LookUp(const Plane& plane, __m512i codes, __mmask64 upperHalf) {
    const __m512i lower = _mm512_permutex2var_epi8(plane.quarter[0], codes, plane.quarter[1]);
    const __m512i upper = _mm512_permutex2var_epi8(plane.quarter[2], codes, plane.quarter[3]);
    return _mm512_mask_blend_epi8(upperHalf, lower, upper);
}

// Stores the non-zero bytes of `words`, in order, and returns where they end. With
// `WholeRegister` it stores all 64 bytes: the zeros after the text land where the caller knows
// more text will be written; otherwise a mask of exactly the text's length stores nothing else.
template <bool WholeRegister>
QUORLINDE_AVX512 inline char* StoreText(char* output, __m512i words) {
    const __mmask64 text = _mm512_test_epi8_mask(words, words);
    const __m512i packed = _mm512_maskz_compress_epi8(text, words);
    const std::uint64_t length = static_cast<std::uint64_t>(_mm_popcnt_u64(text));
    if (WholeRegister) {
        _mm512_storeu_si512(output, packed);
    } else {
        _mm512_mask_storeu_epi8(output, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(length)), packed);
    }
    return output + length;
}

// What every group needs in registers: the four byte planes, the order that puts the codes
// in lane order, and the constant 64.
struct GroupRegisters {
    Plane byte[WordBytes];
    __m512i order;
    __m512i sixtyFour;
};

// The byte planes' shape, which the lookups above rely on.
constexpr bool OnlyLowCodesHave(std::uint32_t characters, std::uint32_t firstCodeWithout) {
    for (std::uint32_t code = firstCodeWithout; code < FragmentCount; ++code) {
        if (FragmentTable.lengths[code] >= characters) return false;
    }
    return true;
}
static_assert(OnlyLowCodesHave(3, 128) && OnlyLowCodesHave(4, 64),
              "the third and fourth byte planes are looked up for codes below 128 and 64 only");

template <bool WholeRegisters>
QUORLINDE_AVX512 inline char* ExpandGroup(char* output, __m512i codesInTextOrder, const GroupRegisters& registers) {
    const __m512i codes = _mm512_permutexvar_epi8(registers.order, codesInTextOrder);
    const __mmask64 upperHalf = _mm512_movepi8_mask(codes);
    const __m512i byte0 = LookUp(registers.byte[0], codes, upperHalf);
    const __m512i byte1 = LookUp(registers.byte[1], codes, upperHalf);
    // Only codes below 128 have a third character, and only codes below 64 a fourth: one
    // permute each, zero for every other code.
    const __m512i byte2 = _mm512_maskz_permutex2var_epi8(static_cast<__mmask64>(~upperHalf),
                                                         registers.byte[2].quarter[0], codes, registers.byte[2].quarter[1]);
    const __m512i byte3 = _mm512_maskz_permutexvar_epi8(_mm512_cmplt_epu8_mask(codes, registers.sixtyFour), codes,
                                                        registers.byte[3].quarter[0]);
    const __m512i low01 = _mm512_unpacklo_epi8(byte0, byte1);
    const __m512i high01 = _mm512_unpackhi_epi8(byte0, byte1);
    const __m512i low23 = _mm512_unpacklo_epi8(byte2, byte3);
    const __m512i high23 = _mm512_unpackhi_epi8(byte2, byte3);
    output = StoreText<WholeRegisters>(output, _mm512_unpacklo_epi16(low01, low23));
    output = StoreText<WholeRegisters>(output, _mm512_unpackhi_epi16(low01, low23));
    output = StoreText<WholeRegisters>(output, _mm512_unpacklo_epi16(high01, high23));
    return StoreText<WholeRegisters>(output, _mm512_unpackhi_epi16(high01, high23));
}

}  // namespace

namespace detail {

QUORLINDE_AVX512 char* ExpandFragmentsAvx512(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    GroupRegisters registers;
    for (std::uint32_t k = 0; k < WordBytes; ++k) registers.byte[k] = LoadPlane(FragmentBytePlanes.planes[k]);
    registers.order = _mm512_load_si512(UnpackOrder.from);
    registers.sixtyFour = _mm512_set1_epi8(64);

    // A group followed by 64 codes that are all non-zero may store whole registers: those codes
    // write at least 64 more bytes, over every byte past this group's text that it touched.
    std::uint32_t position = 0;
    if (encodedSize >= CodesPerGroup) {
        __m512i codes = _mm512_loadu_si512(encoded);
        for (; encodedSize - position >= 2 * CodesPerGroup; position += CodesPerGroup) {
            const __m512i next = _mm512_loadu_si512(encoded + position + CodesPerGroup);
            if (_mm512_test_epi8_mask(next, next) == ~__mmask64{0}) {
                output = ExpandGroup<true>(output, codes, registers);
            } else {
                output = ExpandGroup<false>(output, codes, registers);
            }
            codes = next;
        }
        output = ExpandGroup<false>(output, codes, registers);
        position += CodesPerGroup;
    }
    const std::uint32_t rest = encodedSize - position;
    if (rest != 0) {
        const __mmask64 present = _bzhi_u64(~std::uint64_t{0}, rest);
        output = ExpandGroup<false>(output, _mm512_maskz_loadu_epi8(present, encoded + position), registers);
    }
    return output;
}

}  // namespace detail
}  // namespace quorlinde

#endif
