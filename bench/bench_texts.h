// Where the Windows benchmark keeps its texts, shared by the program that writes them
// (make_bench_texts.cpp) and the one that reads them (wine_bench.cpp). Text n is RCDATA
// QUORLINDE_STRING_SET_BASE + n encoded, RCDATA PlainTextBase + n as its characters, and
// string n of a STRINGTABLE.
#pragma once

#include "include/quorlinde_format.h"

namespace quorlinde::bench {

inline constexpr int PlainTextBase = 10000;

}  // namespace quorlinde::bench
