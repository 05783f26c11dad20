// The expansion rule at its plainest, for checking the real one: append each byte's fragment.
#pragma once

#include "fragments/fragment_table.h"

#include <string>
#include <vector>

namespace quorlinde::testing {

inline std::string ReferenceExpansion(const std::vector<unsigned char>& encoded) {
    std::string expanded;
    for (unsigned char byte : encoded) {
        expanded.append(FragmentTable.texts[byte], FragmentTable.lengths[byte]);
    }
    return expanded;
}

}  // namespace quorlinde::testing
