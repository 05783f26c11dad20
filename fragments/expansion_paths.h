// The ways ExpandFragments can run, for the code that chooses among them and for tests and
// benchmarks that run each one by name. Callers that only want a text expanded use
// ExpandFragments (expand_fragments.h), which picks the path itself.
#pragma once

#include <cstdint>

namespace quorlinde {

enum class ExpansionPath {
    Scalar,  // every processor: whole-word stores where the text provably goes on
    Avx512,  // x86-64 with AVX-512 F, BW, VBMI and VBMI2 (and BMI2), saved by the system
};

// "scalar" or "avx512".
const char* ExpansionPathName(ExpansionPath path);

// Whether this build has `path` and this processor and operating system can run it.
// Reads:  the processor's identification (CPUID, XGETBV) on x86-64, every time it is asked.
// Never:  keeps what it learned; see ChosenExpansionPath for the remembered answer.
bool ExpansionPathAvailable(ExpansionPath path);

// The path ExpandFragments takes for texts long enough to gain from a choice: the fastest
// available one. Decided on first use and remembered for the life of the process: a single
// word, written with a plain atomic store, so two threads that race both store the same
// answer and neither waits.
ExpansionPath ChosenExpansionPath();

// Expands with the named path, which must be available; same contract as ExpandFragments.
// For tests and benchmarks, which run every path the machine has against the same cases.
void ExpandFragmentsWith(ExpansionPath path, const unsigned char* encoded, std::uint32_t encodedSize,
                         char* output);

namespace detail {

// The paths themselves. Each reads exactly the `encodedSize` bytes at `encoded`, writes
// exactly the first L bytes of `output`, L being the expanded length, and returns output + L.
char* ExpandFragmentsScalar(const unsigned char* encoded, std::uint32_t encodedSize, char* output);
#if defined(__x86_64__) || defined(_M_X64)
#define QUORLINDE_HAS_AVX512_PATH 1
char* ExpandFragmentsAvx512(const unsigned char* encoded, std::uint32_t encodedSize, char* output);
#endif

}  // namespace detail
}  // namespace quorlinde
