// The token a use of LoadStrings passes, from the value the analysis found at it: a
// constant (or one of two that differ only in the ignored low bit), an initialised global
// that nothing may change, or the calling function's own argument, followed back through
// every direct call of that function. A use in a function not fully followed, or a token
// passed by one, is unknown.
#pragma once

#include "tools/analysis/facts.h"
#include "tools/analysis/program.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace quorlinde::analysis {

// What the paths to one use give.
struct Resolution {
    std::vector<std::uint32_t> tokens;  // distinct, in the order found
    std::string how;                    // how the last token was found
    std::string unknown;                // why a path gave no token (the first reason)
};

class TokenResolver {
public:
    // Reads `facts` (and the program's file for globals' values); both must outlive this.
    TokenResolver(const Program& program, const Facts& facts);

    // Adds to `resolution` what `token` (the value at a use in `function`) gives; a token
    // passed in is followed through at most 64 calls, `depth` of them already, and what each
    // function's argument gives is found once.
    void Resolve(const Value& token, std::uint64_t function, int depth, Resolution& resolution) const;

private:
    void ResolveGlobal(const Value& token, Resolution& resolution) const;
    void ResolveArgument(std::uint64_t function, std::uint64_t index, int depth, Resolution& resolution) const;
    Resolution PassedIn(std::uint64_t function, std::uint64_t index, int depth) const;

    const Program& program_;
    const Facts& facts_;
    // The direct calls of each function.
    std::map<std::uint64_t, std::vector<const std::pair<const std::pair<std::uint64_t, std::uint64_t>, Facts::DirectCall>*>>
        callers_;
    // What each (function, argument) gives, once found; nullopt while it is being found.
    mutable std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<Resolution>> passedIn_;
};

}  // namespace quorlinde::analysis
