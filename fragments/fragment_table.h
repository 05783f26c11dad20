// The 256 fixed fragments that the bytes of an encoded text name.
//
// Index 0 is the empty fragment, 1-10 hold four characters, 11-86 three, 87-199 two and
// 200-255 one: the letters a-z, A-Z, then '-', '\'', '`' and '.'. The table is built once,
// at compile time, and is only ever read, so any number of threads may share it.
#pragma once

#include "include/quorlinde_format.h"

#include <cstdint>

namespace quorlinde {

inline constexpr std::uint32_t FragmentCount = 256;
// The format's bound on characters per encoded byte; checked against the table below.
inline constexpr std::uint32_t LongestFragment = QUORLINDE_MAX_CHARACTERS_PER_BYTE;

// Each text sits in an 8-byte slot: the characters, then zero bytes. That keeps every text
// zero-terminated, lets a reader take the first four bytes of any slot without reading past
// it, and gives the slots a stride that a scaled index addresses directly.
inline constexpr std::uint32_t FragmentSlotSize = 8;

// Two parallel arrays indexed by the byte value: the length of each fragment (0 to 4) and
// its zero-padded text.
struct FragmentTableArrays {
    std::uint32_t lengths[FragmentCount];
    char texts[FragmentCount][FragmentSlotSize];
};

namespace detail {

// Indices 0 to 199, in order; index 0 is the empty fragment.
inline constexpr const char* ListedFragments[200] = {
    "",     "tion", "atio", "er's", "on's", "ting", "ness", "ment", "ings", "ions",
    "'sco", "ing",  "ion",  "ati",  "tio",  "e's",  "ter",  "ers",  "n's",  "ess",
    "ent",  "r's",  "ate",  "t's",  "'ss",  "sco",  "er'",  "y's",  "ist",  "est",
    "tin",  "'sc",  "nes",  "on'",  "ons",  "'sp",  "str",  "men",  "con",  "tor",
    "ies",  "ine",  "res",  "ted",  "ste",  "ica",  "per",  "ver",  "ali",  "sin",
    "all",  "ant",  "rat",  "lin",  "tra",  "sti",  "ity",  "nte",  "sta",  "ere",
    "ble",  "der",  "tic",  "les",  "ous",  "lit",  "rin",  "sre",  "nde",  "and",
    "eri",  "ive",  "'sb",  "dis",  "lat",  "tes",  "nti",  "'sa",  "sse",  "'sm",
    "'sd",  "nce",  "era",  "int",  "ngs",  "sca",  "pro",  "'s",   "er",   "in",
    "es",   "ti",   "on",   "st",   "at",   "te",   "re",   "en",   "ss",   "ng",
    "an",   "ed",   "ra",   "le",   "ri",   "li",   "al",   "or",   "nt",   "is",
    "ar",   "se",   "sc",   "de",   "ne",   "io",   "it",   "co",   "sp",   "ic",
    "ro",   "la",   "si",   "rs",   "ta",   "ns",   "di",   "sh",   "ca",   "me",
    "tr",   "ea",   "el",   "to",   "sa",   "ll",   "un",   "nd",   "he",   "ma",
    "et",   "il",   "ve",   "ni",   "ly",   "ch",   "pe",   "e'",   "ie",   "sm",
    "as",   "ec",   "na",   "lo",   "ac",   "ou",   "nc",   "ol",   "mi",   "ce",
    "n'",   "us",   "ur",   "ts",   "ge",   "ia",   "th",   "ho",   "om",   "r'",
    "pr",   "ha",   "em",   "so",   "ab",   "sd",   "sb",   "hi",   "bl",   "ct",
    "po",   "ul",   "pa",   "ad",   "am",   "ee",   "rt",   "su",   "ci",   "os",
    "t'",   "ot",   "ck",   "sl",   "mo",   "gr",   "oo",   "sr",   "ap",   "ep",
};

inline constexpr std::uint32_t FirstSingleCharacter = 200;
inline constexpr char TrailingPunctuation[] = {'-', '\'', '`', '.'};

// The character of a single-character index (200 to 255): a-z, then A-Z, then punctuation.
constexpr char SingleCharacterAt(std::uint32_t index) {
    const std::uint32_t offset = index - FirstSingleCharacter;
    if (offset < 26) {
        return static_cast<char>('a' + offset);
    }
    if (offset < 52) {
        return static_cast<char>('A' + (offset - 26));
    }
    return TrailingPunctuation[offset - 52];
}

constexpr FragmentTableArrays BuildFragmentTable() {
    FragmentTableArrays table{};
    for (std::uint32_t index = 0; index < FirstSingleCharacter; ++index) {
        const char* text = ListedFragments[index];
        std::uint32_t length = 0;
        while (text[length] != '\0') {
            table.texts[index][length] = text[length];
            ++length;
        }
        table.lengths[index] = length;
    }
    for (std::uint32_t index = FirstSingleCharacter; index < FragmentCount; ++index) {
        table.texts[index][0] = SingleCharacterAt(index);
        table.lengths[index] = 1;
    }
    return table;
}

}  // namespace detail

// The fragment table itself. Read by index only; nothing ever writes it.
inline constexpr FragmentTableArrays FragmentTable = detail::BuildFragmentTable();

namespace detail {

constexpr std::uint32_t LongestListedLength() {
    std::uint32_t longest = 0;
    for (std::uint32_t length : FragmentTable.lengths) longest = length > longest ? length : longest;
    return longest;
}

constexpr std::uint32_t CountSingleCharacterFragments() {
    std::uint32_t count = 0;
    for (std::uint32_t length : FragmentTable.lengths) count += length == 1 ? 1 : 0;
    return count;
}

}  // namespace detail

static_assert(detail::LongestListedLength() == LongestFragment,
              "the longest fragment must match the format's bound per encoded byte");

// Every character that occurs in a fragment has a one-character fragment of its own, so this
// is also the number of distinct characters an encodable text may hold.
inline constexpr std::uint32_t SingleCharacterFragmentCount = detail::CountSingleCharacterFragments();
static_assert(SingleCharacterFragmentCount == 56, "the listing names 56 single characters");

namespace detail {
constexpr bool PublicLengthsMatch() {
    for (std::uint32_t index = 0; index < FragmentCount; ++index) {
        if (FragmentTable.lengths[index] != QUORLINDE_FRAGMENT_LENGTH(index) ||
            FragmentTable.lengths[index] != QuorlindeFragmentLengths[index]) {
            return false;
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::PublicLengthsMatch(),
              "quorlinde_format.h's QUORLINDE_FRAGMENT_LENGTH and QuorlindeFragmentLengths are the table's");

}  // namespace quorlinde
