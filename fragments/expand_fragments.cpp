// ExpandFragments: the fastest path the processor and operating system can run, chosen once
// per process; the scalar path for short texts and wherever nothing faster exists.
#include "fragments/expand_fragments.h"

#include "fragments/expansion_paths.h"

namespace quorlinde {
namespace {

// Below this many bytes every path takes about as long as the choice itself: short texts
// go straight to the scalar path and never look at the remembered choice.
[[maybe_unused]] constexpr std::uint32_t ShortText = 64;

}  // namespace

char* ExpandFragmentsToEnd(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    // A build with the scalar path alone (the 32-bit DLL) never looks at a choice.
    if constexpr (ExpansionPathCount > 1) {
        if (encodedSize >= ShortText) return ChosenExpansionPath().expand(encoded, encodedSize, output);
    }
    return detail::ExpandFragmentsScalar(encoded, encodedSize, output);
}

void ExpandFragments(const unsigned char* encoded, std::uint32_t encodedSize, char* output) {
    ExpandFragmentsToEnd(encoded, encodedSize, output);
}

}  // namespace quorlinde
