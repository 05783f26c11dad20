// ExpandFragments: the fastest path the processor and operating system can run, chosen once
// per process, for texts of every length: each path writes short texts and the tails of long
// ones without a loop over bytes (masked stores, or whole words and one exact last word).
#include "fragments/expand_fragments.h"

#include "fragments/expansion_paths.h"

namespace quorlinde {

char* ExpandFragmentsToEnd(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    // A build whose first path runs on every processor of its kind (the scalar path alone, or
    // the ARM64 DLL's NEON path) never looks at a choice.
    if constexpr (ExpansionPaths[0].available == detail::EveryProcessor) {
        return ExpansionPaths[0].expand(encoded, encodedSize, output);
    }
    return ChosenExpansionPath().expand(encoded, encodedSize, output);
}

void ExpandFragments(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    ExpandFragmentsToEnd(encoded, encodedSize, output);
}

}  // namespace quorlinde
