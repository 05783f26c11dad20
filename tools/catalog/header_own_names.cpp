/*
 * Checks text names against the header's own names, and spells a set's length name.
 */
#include "tools/catalog/header_own_names.h"

namespace quorlinde {

bool IsReservedTextName(std::string_view name) {
    return name == CountName || name == LongestName || name == LengthFunctionName ||
           name.substr(0, TextLengthPrefix.size()) == TextLengthPrefix;
}

std::string TextLengthName(int setNumber) {
    return std::string(TextLengthPrefix) +
           (setNumber < 0 ? "MINUS_" + std::to_string(-static_cast<long long>(setNumber)) : std::to_string(setNumber));
}

}  // namespace quorlinde
