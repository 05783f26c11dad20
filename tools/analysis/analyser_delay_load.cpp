// The linker's delay-load code is the loader's part of a delay-loaded call: each thunk a
// delay-load slot first holds, the code it jumps to and the helper that code calls, which
// loads the DLL, stores the function in the slot and jumps there. The slot stands for the
// function; that code is not followed as the program's own.
#include "tools/analysis/analyser.h"

#include <iterator>

namespace quorlinde::analysis {

void Analyser::MarkDelayLoadCode() {
    // The thunks, and the code that passes a descriptor to the helper.
    std::vector<std::uint64_t> thunks = program_.DelayLoadThunks();
    thunks.insert(thunks.end(), survey_.delayLoadDescriptorUsers.begin(), survey_.delayLoadDescriptorUsers.end());
    for (const std::uint64_t thunk : thunks) {
        if (!program_.IsCode(thunk)) continue;
        std::vector<std::uint64_t> starts{thunk};
        // The thunk (with the code it jumps to), then the helper it calls.
        for (int depth = 0; depth < 2; ++depth) {
            std::vector<std::uint64_t> called;
            for (const std::uint64_t start : starts) {
                Budget budget;
                budget.left = std::uint64_t{1} << 16;
                const FunctionGraph graph =
                    BuildFunctionGraph(isa_, start, [this](std::uint64_t target) { return IsStub(target); },
                                       [](std::uint64_t) { return false; }, [](const Decoded&) { return false; }, budget);
                delayLoadCode_.insert(start);
                for (const auto& [blockStart, block] : graph.blocks) delayLoadSpans_[blockStart] = block.end;
                called.insert(called.end(), graph.callTargets.begin(), graph.callTargets.end());
            }
            starts = std::move(called);
        }
        delayLoadCode_.insert(starts.begin(), starts.end());
    }
}

bool Analyser::InDelayLoadCode(std::uint64_t address) const {
    const auto span = delayLoadSpans_.upper_bound(address);
    return delayLoadCode_.count(address) != 0 || (span != delayLoadSpans_.begin() && address < std::prev(span)->second);
}

}  // namespace quorlinde::analysis
