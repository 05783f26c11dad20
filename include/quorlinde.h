/*
 * quorlinde.h - the public interface of Quorlinde.dll, for C and C++ hosts on Windows.
 * quorlinde_format.h, which it includes, holds the constants of the encoded-text format.
 *
 * A host keeps its texts as RT_RCDATA resources in one of its own modules, the text with
 * set number N under the integer identifier N + QUORLINDE_STRING_SET_BASE. Every byte of
 * such a resource names one fragment of 0 to 4 characters; LoadStrings writes the fragments
 * one after another into the host's buffer.
 */
#ifndef QUORLINDE_H
#define QUORLINDE_H

#include <windows.h>

#include "quorlinde_format.h"

/* The library's version. The build reads it from here: this is its one definition. */
#define QUORLINDE_VERSION_MAJOR 1
#define QUORLINDE_VERSION_MINOR 1
#define QUORLINDE_VERSION_PATCH 0

/* A buffer of this many bytes holds the text of any resource of `resourceSize` bytes and one
 * byte more, so that a buffer zero-filled before the call ends the text with a zero byte. */
#define QUORLINDE_BUFFER_SIZE(resourceSize) \
    ((unsigned)QUORLINDE_MAX_CHARACTERS_PER_BYTE * (resourceSize) + 1u)

#ifndef RC_INVOKED /* resource scripts read the version above and nothing below */

#ifdef QUORLINDE_BUILDING_LIBRARY
#define QUORLINDE_API
#else
#define QUORLINDE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Expands text number `setNumber` of `module` into `buffer`.
 *
 * callerToken: the token the library was built with (the CMake setting
 *     QUORLINDE_CALLER_TOKEN, 0x51A7C0DE unless changed), or that value plus one.
 *     Any other value makes the call return at once. Hosts that link the CMake target
 *     Quorlinde::Quorlinde get it as the macro QUORLINDE_CALLER_TOKEN.
 * module:      the module holding the texts, usually the host's own (GetModuleHandle(NULL)).
 * setNumber:   the text's number; its resource identifier setNumber +
 *     QUORLINDE_STRING_SET_BASE (2000) must lie in 1..65535, so set numbers run from
 *     QUORLINDE_LOWEST_SET_NUMBER to QUORLINDE_HIGHEST_SET_NUMBER (-1999 to 63535).
 *     Others are refused.
 * buffer:      receives the text from its first byte. Four bytes per resource byte always
 *     suffice; the library is not told the buffer's size and cannot check it. No
 *     terminator is written and every byte after the text keeps its value: fill the buffer
 *     with zeros first, one byte larger than the text can be, to find where the text ends.
 *
 * Nothing is reported. A refused token, an identifier out of range, a missing, unloadable or
 * empty resource and a text of no characters all leave the buffer exactly as it was. The
 * call keeps no state, allocates nothing and may run on any number of threads at once, each
 * with its own buffer. On 32-bit Windows the function is __stdcall (WINAPI).
 */
QUORLINDE_API void WINAPI LoadStrings(HMODULE module, int setNumber, char *buffer,
                                      DWORD callerToken);

/* What QuorlindeLoadText answers instead of a length. */
#define QUORLINDE_TEXT_MISSING (-1)     /* no such text: no resource, an empty one, or a set
                                           number out of range */
#define QUORLINDE_BUFFER_TOO_SMALL (-2) /* the text and a terminating zero do not fit in
                                           bufferSize; the buffer is left as it was */
#define QUORLINDE_CALL_REFUSED (-3)     /* the DLL refused callerToken: it was built with
                                           another token (the buffer holds an empty string) */

#ifndef QUORLINDE_INLINE
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define QUORLINDE_INLINE inline
#else
#define QUORLINDE_INLINE __inline
#endif
#endif

/* x64 processors all have SSE2: the length of an encoded text is counted 16 bytes at once.
 * Defining QUORLINDE_NO_VECTOR_LENGTH sums it with the table there too, as on other machines. */
#if (defined(_M_X64) || defined(__x86_64__)) && !defined(QUORLINDE_NO_VECTOR_LENGTH)
#define QUORLINDE_VECTOR_LENGTH 1
#include <emmintrin.h>
#endif

/*
 * The number of characters that the `size` encoded bytes at `encoded` stand for: the sum of
 * their fragments' lengths. Reads each byte once; writes nothing. `size` must be at most
 * 512 MiB, so that the sum fits a DWORD.
 */
static QUORLINDE_INLINE DWORD QuorlindeExpandedLength(const unsigned char *encoded, DWORD size)
{
    DWORD length = 0;
    DWORD i = 0;
#ifdef QUORLINDE_VECTOR_LENGTH
    /* Byte b stands for at least one character when b >= 1, two when also b < 200, three
     * when b < 87 and four when b < 11: with p = b - 1 modulo 256, its length is [p < 255] +
     * [p < 199] + [p < 86] + [p < 10]. The compares are signed, so both sides are shifted by
     * 0x80 (p ^ 0x80 = b + 127). Each compare gives -1 where it holds; a lane gathers at most
     * 4 a round for 63 rounds before the lanes are summed. */
    const __m128i zero = _mm_setzero_si128();
    const __m128i toSigned = _mm_set1_epi8(127);
    const __m128i atLeastOne = _mm_set1_epi8((char)(255 ^ 0x80));
    const __m128i atLeastTwo = _mm_set1_epi8((char)((QUORLINDE_FIRST_ONE_CHARACTER_BYTE - 1) ^ 0x80));
    const __m128i atLeastThree = _mm_set1_epi8((char)((QUORLINDE_FIRST_TWO_CHARACTER_BYTE - 1) ^ 0x80));
    const __m128i atLeastFour = _mm_set1_epi8((char)((QUORLINDE_FIRST_THREE_CHARACTER_BYTE - 1) ^ 0x80));
    __m128i sums = zero;
    while (size - i >= 16) {
        __m128i lanes = zero;
        DWORD rounds = (size - i) / 16 < 63 ? (size - i) / 16 : 63;
        for (; rounds != 0; --rounds, i += 16) {
            __m128i shifted = _mm_add_epi8(_mm_loadu_si128((const __m128i *)(const void *)(encoded + i)), toSigned);
            __m128i longer = _mm_add_epi8(_mm_cmplt_epi8(shifted, atLeastFour), _mm_cmplt_epi8(shifted, atLeastThree));
            __m128i shorter = _mm_add_epi8(_mm_cmplt_epi8(shifted, atLeastTwo), _mm_cmplt_epi8(shifted, atLeastOne));
            lanes = _mm_sub_epi8(lanes, _mm_add_epi8(longer, shorter));
        }
        sums = _mm_add_epi64(sums, _mm_sad_epu8(lanes, zero));
    }
    length = (DWORD)_mm_cvtsi128_si32(sums) + (DWORD)_mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
#endif
    for (; i < size; ++i) length += QuorlindeFragmentLengths[encoded[i]];
    return length;
}

/*
 * Loads text `setNumber` of `module` into `buffer` of `bufferSize` bytes, as a zero-ended
 * string, and returns its length; the way to call LoadStrings.
 *
 * Finds the resource with the calls LoadStrings makes and sums the lengths of the fragments
 * its bytes name (QuorlindeExpandedLength), checks that the text and a terminating zero fit,
 * writes a zero at buffer[0] and after the text's end, and calls LoadStrings, which writes the
 * text and nothing else. So a buffer of QUORLINDE_TEXT_LENGTH_<n> + 1 or
 * QUORLINDE_LONGEST_TEXT + 1 bytes (texts.h) is enough, and a buffer used for one text after
 * another never keeps the tail of an earlier, longer one.
 *
 * Returns the length (0 for a text of no characters), QUORLINDE_TEXT_MISSING,
 * QUORLINDE_BUFFER_TOO_SMALL, or QUORLINDE_CALL_REFUSED when a text of one character or more
 * left buffer[0] zero: the DLL refused callerToken (a text's first character is never zero).
 * Writes nothing when it returns QUORLINDE_TEXT_MISSING or QUORLINDE_BUFFER_TOO_SMALL, and
 * never past bufferSize. Reads the text no more than once; calls no C runtime function.
 */
static QUORLINDE_INLINE int QuorlindeLoadText(HMODULE module, int setNumber, char *buffer, DWORD bufferSize,
                                              DWORD callerToken)
{
    HRSRC found;
    HGLOBAL loaded;
    const unsigned char *encoded;
    DWORD size;
    DWORD length;
    if (setNumber < QUORLINDE_LOWEST_SET_NUMBER || setNumber > QUORLINDE_HIGHEST_SET_NUMBER) {
        return QUORLINDE_TEXT_MISSING;
    }
    found = FindResourceA(module, MAKEINTRESOURCEA(setNumber + QUORLINDE_STRING_SET_BASE), MAKEINTRESOURCEA(10));
    loaded = found != NULL ? LoadResource(module, found) : NULL;
    encoded = loaded != NULL ? (const unsigned char *)LockResource(loaded) : NULL;
    size = encoded != NULL ? SizeofResource(module, found) : 0;
    if (size == 0) return QUORLINDE_TEXT_MISSING;
    /* A length must fit the int returned: a resource that could expand to 2 GiB (more than
       512 MiB) is refused, so the sum below needs no check per byte. */
    if (size > 0x7FFFFFFFu / QUORLINDE_MAX_CHARACTERS_PER_BYTE) return QUORLINDE_BUFFER_TOO_SMALL;
    length = QuorlindeExpandedLength(encoded, size);
    if (buffer == NULL || bufferSize <= length) return QUORLINDE_BUFFER_TOO_SMALL;
    buffer[0] = 0;
    buffer[length] = 0;
    LoadStrings(module, setNumber, buffer, callerToken);
    if (length != 0 && buffer[0] == 0) return QUORLINDE_CALL_REFUSED;
    return (int)length;
}

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */

#endif /* QUORLINDE_H */
