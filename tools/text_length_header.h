// The C header that `quorlinde rc --header` writes: every text's expanded length, so that a
// host sizes its buffers exactly.
#pragma once

#include "tools/catalog.h"

#include <string>
#include <string_view>

namespace quorlinde {

// The header for `catalog`, for C and C++ hosts.
//
// Reads:  the catalog's entries; `catalogName` (shown in the heading with control characters
//         as \xNN); `guard`, the include guard's base, reduced to letters, digits and '_'.
// Writes: QUORLINDE_TEXT_LENGTH_<n> (QUORLINDE_TEXT_LENGTH_MINUS_<n> for negative set
//         numbers) for each text's expanded length, QUORLINDE_LONGEST_TEXT,
//         QUORLINDE_TEXT_COUNT, and an inline QuorlindeTextLength(setNumber) that answers 0
//         for a set number the catalog does not hold.
// Never:  fails: every catalog entry has a valid encoding.
std::string TextLengthHeader(const Catalog& catalog, std::string_view catalogName, std::string_view guard);

}  // namespace quorlinde
