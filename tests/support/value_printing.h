// How a failing test of the code analysis shows a value: its description, width, and
// whether it came through a register.
#pragma once

#include "tools/analysis/value.h"

#include <ostream>

namespace quorlinde::analysis {

// gtest's printer for Value (found by argument-dependent lookup).
inline void PrintTo(const Value& value, std::ostream* out) {
    *out << Describe(value) << " (" << static_cast<int>(value.width) << " bits"
         << (value.throughRegister ? ", through a register)" : ")");
}

}  // namespace quorlinde::analysis
