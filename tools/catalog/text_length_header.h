// The C header that `quorlinde rc --header` writes: every text's expanded length, so that a
// host sizes its buffers exactly.
#pragma once

#include "tools/catalog/catalog.h"

#include <string>
#include <string_view>

namespace quorlinde {

// The header for `catalog`, for C and C++ hosts.
//
// Reads:  the catalog's entries; `catalogName` (shown in the heading as CommentText shows
//         it); `headerStem`, the header's file name without ".h", which gives the prefix.
// Writes: with the catalog's prefix P (HeaderPrefix, e.g. TEXTS_): P_TEXT_LENGTH_<n>
//         (P_TEXT_LENGTH_MINUS_<n> for negative set numbers) for each text's expanded length,
//         P_LONGEST_TEXT, P_TEXT_COUNT, P_<name> for each named text's set number, and an
//         inline P_TextLength(setNumber) that answers 0 for a set number the catalog does not
//         hold; and the unprefixed names of earlier versions, so that several catalogs'
//         headers live in one source file (QUORLINDE_LONGEST_TEXT the longest of all).
// Never:  fails: every catalog entry has a valid encoding.
std::string TextLengthHeader(const Catalog& catalog, std::string_view catalogName, std::string_view headerStem);

}  // namespace quorlinde
