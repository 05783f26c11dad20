// ExpandFragments: the fastest path the processor and operating system can run, chosen once
// per process, for texts of every length: each path writes short texts and the tails of long
// ones without a loop over bytes (masked stores, or whole words and one exact last word).
#include "fragments/expand_fragments.h"

#include "fragments/expansion_paths.h"

namespace quorlinde {

char* ExpandFragmentsToEnd(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    // A build with the scalar path alone (the 32-bit and ARM64 DLLs) never looks at a choice.
    if constexpr (ExpansionPathCount > 1) {
        return ChosenExpansionPath().expand(encoded, encodedSize, output);
    }
    return detail::ExpandFragmentsScalar(encoded, encodedSize, output);
}

void ExpandFragments(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    ExpandFragmentsToEnd(encoded, encodedSize, output);
}

}  // namespace quorlinde
