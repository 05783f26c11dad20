// The ways ExpandFragments can run: one list, fastest first, each with its name, what the
// processor must have for it, the check that it has, and the function. ExpandFragments takes
// the first available one for every text; tests, fuzz targets and
// benchmarks iterate the list, so a new path is a new row here. Callers that only want a text
// expanded use ExpandFragments (expand_fragments.h).
//
// Which paths a build has is not decided here: the architecture table (EXPANSION_PATHS in
// cmake/Architecture.cmake) gives each build the sources of its paths and defines
// QUORLINDE_HAS_<PATH>_PATH for each (fragments/ExpansionPaths.cmake); this list follows.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef QUORLINDE_EXPANSION_PATHS_GIVEN
#error "compile with the definitions of fragments/ExpansionPaths.cmake (link quorlinde_fragments)"
#endif

#ifdef QUORLINDE_HAS_AVX512_PATH
#include "fragments/x86/processor_features.h"
#endif

namespace quorlinde {

namespace detail {

// The paths themselves. Each reads exactly the `encodedSize` bytes at `encoded`, writes
// exactly the first L bytes of `output`, L being the expanded length, and returns output + L.
char* ExpandFragmentsScalar(const unsigned char* encoded, std::uint32_t encodedSize, char* output);
#ifdef QUORLINDE_HAS_AVX512_PATH
char* ExpandFragmentsAvx512(const unsigned char* encoded, std::uint32_t encodedSize, char* output);
#endif

inline bool EveryProcessor() { return true; }

}  // namespace detail

struct ExpansionPath {
    const char* name;   // "avx512", "scalar"
    const char* needs;  // what the processor and system must have, for messages
    bool (*available)();  // reads the processor's identification every time it is asked
    char* (*expand)(const unsigned char* encoded, std::uint32_t encodedSize, char* output);
};

// Every path of this build, fastest first; the last, the scalar path, runs everywhere.
inline constexpr ExpansionPath ExpansionPaths[] = {
#ifdef QUORLINDE_HAS_AVX512_PATH
    {"avx512", "AVX-512 F, BW, VBMI and VBMI2, BMI2, and a system that saves the AVX-512 state",
     Avx512PathAvailable, detail::ExpandFragmentsAvx512},
#endif
    {"scalar", "nothing", detail::EveryProcessor, detail::ExpandFragmentsScalar},
};
inline constexpr std::size_t ExpansionPathCount = sizeof ExpansionPaths / sizeof ExpansionPaths[0];

// The path ExpandFragments takes, for texts of every length: the first
// available one. Decided on first use and remembered for the life of the process: a single
// word, written with a plain atomic store, so two threads that race both store the same
// answer and neither waits.
const ExpansionPath& ChosenExpansionPath();

}  // namespace quorlinde
