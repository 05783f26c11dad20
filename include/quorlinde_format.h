/*
 * quorlinde_format.h - the constants of Quorlinde's encoded-text format, defined once.
 *
 * Plain C preprocessor definitions, so that C and C++ hosts, resource scripts, the DLL, the
 * encoder, the tool and the tests all read the same values. The fragment table itself is not
 * here: it lives in the library's source, and its 256 entries never change within a format
 * version.
 */
#ifndef QUORLINDE_FORMAT_H
#define QUORLINDE_FORMAT_H

/* The version of the encoded-text format: the fragment table and the rules below. A change
 * to any of them that would give stored texts a different meaning raises it. */
#define QUORLINDE_FORMAT_VERSION 1

/* Added to a set number to form the integer identifier of its RT_RCDATA resource. */
#define QUORLINDE_STRING_SET_BASE 2000

/* Integer resource identifiers have 16 bits, and 0 names nothing. */
#define QUORLINDE_LOWEST_RESOURCE_ID 1
#define QUORLINDE_HIGHEST_RESOURCE_ID 65535

/* The set numbers whose resource identifier lies in that range: -1999 to 63535. */
#define QUORLINDE_LOWEST_SET_NUMBER (QUORLINDE_LOWEST_RESOURCE_ID - QUORLINDE_STRING_SET_BASE)
#define QUORLINDE_HIGHEST_SET_NUMBER (QUORLINDE_HIGHEST_RESOURCE_ID - QUORLINDE_STRING_SET_BASE)

/* The most characters one encoded byte expands to (the longest fragment), so a text expands
 * to at most this many bytes per byte of its resource. */
#define QUORLINDE_MAX_CHARACTERS_PER_BYTE 4

/* The fragment table holds the empty fragment at 0, then four-, three-, two- and
 * one-character fragments in that order: 1-10, 11-86, 87-199, 200-255. These are the first
 * bytes of the three shorter runs. */
#define QUORLINDE_FIRST_THREE_CHARACTER_BYTE 11
#define QUORLINDE_FIRST_TWO_CHARACTER_BYTE 87
#define QUORLINDE_FIRST_ONE_CHARACTER_BYTE 200

/* The number of characters encoded byte `byte` (0-255) stands for. */
#define QUORLINDE_FRAGMENT_LENGTH(byte)                          \
    ((byte) == 0                                       ? 0u      \
     : (byte) < QUORLINDE_FIRST_THREE_CHARACTER_BYTE ? 4u      \
     : (byte) < QUORLINDE_FIRST_TWO_CHARACTER_BYTE   ? 3u      \
     : (byte) < QUORLINDE_FIRST_ONE_CHARACTER_BYTE   ? 2u      \
                                                       : 1u)

/* LoadStrings compares the caller token without this bit, so a token and the one that differs
 * from it only here are accepted alike. */
#define QUORLINDE_TOKEN_IGNORED_BIT 0x1u

/* The form of a 32-bit caller token that LoadStrings compares: the token with its ignored bit
 * clear. A DLL is built with this form (an even value); calls passing tokens whose accepted
 * forms are equal are accepted by the same DLL. */
#define QUORLINDE_ACCEPTED_TOKEN(token) ((token) & ~QUORLINDE_TOKEN_IGNORED_BIT)

#ifndef RC_INVOKED
/* The same lengths as a table, indexed by the encoded byte: a text's length is one load and
 * one add per byte (QuorlindeExpandedLength in quorlinde.h sums it so where it has no vector
 * instructions to count with). The library checks it
 * against its fragment table when it is compiled. */
#ifdef __cplusplus
#define QUORLINDE_CONSTANT_TABLE static constexpr
#else
#define QUORLINDE_CONSTANT_TABLE static const
#endif
QUORLINDE_CONSTANT_TABLE unsigned char QuorlindeFragmentLengths[256] = {
    0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};
#endif /* RC_INVOKED */

/* The section of Quorlinde.dll that holds the caller token the DLL accepts: four bytes,
 * little-endian, and nothing else. Its place does not depend on its value, so builds that
 * differ only in their token differ only in those four bytes. */
#define QUORLINDE_TOKEN_SECTION ".qtoken"

#endif /* QUORLINDE_FORMAT_H */
