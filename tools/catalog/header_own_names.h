// The names that a catalog's generated header defines for itself after its prefix: no text
// may take one as its name. Below the catalog, which checks text names against them.
#pragma once

#include <string>
#include <string_view>

namespace quorlinde {

// The header's own names after its prefix; a length's name is TextLengthPrefix + the set
// number (MINUS_<n> for a negative one).
inline constexpr std::string_view CountName = "TEXT_COUNT";
inline constexpr std::string_view LongestName = "LONGEST_TEXT";
inline constexpr std::string_view LengthFunctionName = "TextLength";
inline constexpr std::string_view TextLengthPrefix = "TEXT_LENGTH_";

// Whether `name` is one the header defines after its prefix for itself (TEXT_COUNT,
// LONGEST_TEXT, TextLength, TEXT_LENGTH_<n>), so that no text may take it as its name.
bool IsReservedTextName(std::string_view name);

// The name, after the prefix, of text `setNumber`'s length: TEXT_LENGTH_7, TEXT_LENGTH_MINUS_5.
std::string TextLengthName(int setNumber);

}  // namespace quorlinde
