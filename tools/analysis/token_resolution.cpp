/*
 * Finds the tokens a LoadStrings use may pass by looking at the kind of its value. Constants and
 * low-bit pairs are taken as they are. Globals count only when nothing may change them and the
 * file holds their value. Arguments are traced into each direct caller's matching argument. The
 * constructor indexes the direct calls by callee, and passedIn_ stores each (function, argument)
 * result, holding nullopt while it is being found so recursion through a cycle stops. Everything
 * accumulates into one Resolution: distinct tokens, the latest `how`, and only the first unknown
 * reason.
 */
#include "tools/analysis/token_resolution.h"

#include "tools/analysis/code_survey.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde::analysis {
namespace {

constexpr int MostCallerDepth = 64;

void AddToken(std::uint32_t token, std::string how, Resolution& resolution) {
    // Keeps tokens distinct in first-found order, but `how` is overwritten even for a repeated
    // token.
    if (std::find(resolution.tokens.begin(), resolution.tokens.end(), token) == resolution.tokens.end()) {
        resolution.tokens.push_back(token);
    }
    resolution.how = std::move(how);
}

void AddUnknown(std::string why, Resolution& resolution) {
    // Only the first reason is kept; later ones are dropped.
    if (resolution.unknown.empty()) resolution.unknown = std::move(why);
}

}  // namespace

TokenResolver::TokenResolver(const Program& program, const Facts& facts) : program_(program), facts_(facts) {
    // Holds pointers into facts.directCalls, whose key's second member is the calling function, so
    // Facts must not change while this resolver lives.
    for (const auto& call : facts.directCalls) callers_[call.second.callee].push_back(&call);
}

void TokenResolver::Resolve(const Value& token, std::uint64_t function, int depth, Resolution& resolution) const {
    // A use in a function marked incomplete gives no token, whatever its value.
    if (const auto incomplete = facts_.incomplete.find(function); incomplete != facts_.incomplete.end()) {
        return AddUnknown("the function at " + Hex(function) + " is not fully followed: " + incomplete->second, resolution);
    }
    if (token.IsConstant(32)) {
        AddToken(static_cast<std::uint32_t>(token.number), token.throughRegister ? "constant, through a register" : "constant",
                 resolution);
    } else if (token.kind == ValueKind::EitherLowBit && token.width >= 32) {
        AddToken(static_cast<std::uint32_t>(token.number), "one of two constants that differ only in the ignored low bit",
                 resolution);
    } else if (token.kind == ValueKind::GlobalValue && token.width >= 32) {
        ResolveGlobal(token, resolution);
    } else if (token.kind == ValueKind::Argument && token.width >= 32) {
        ResolveArgument(function, token.number, depth, resolution);
    } else {
        AddUnknown("the token is not a constant in the code before the call (computed, passed in, or set on another path)",
                   resolution);
    }
}

void TokenResolver::ResolveGlobal(const Value& token, Resolution& resolution) const {
    const std::uint64_t address = token.number;
    // Checks all 4 bytes of the global; only when no reason is found is its initial value in the
    // file taken as the token.
    const std::string why = WhyGlobalMayChange(program_, facts_.survey, facts_, address, 4);
    if (!why.empty()) return AddUnknown("read from the global at " + Hex(address) + ": " + why, resolution);
    if (const std::optional<std::uint32_t> value = program_.InitialWord(address)) {
        AddToken(*value, "read from the initialised global at " + Hex(address) + " (its value in the file)", resolution);
    } else {
        AddUnknown("read from a global that the file does not initialise", resolution);
    }
}

void TokenResolver::ResolveArgument(std::uint64_t function, std::uint64_t index, int depth, Resolution& resolution) const {
    if (depth >= MostCallerDepth) {
        return AddUnknown("passed in through more than " + std::to_string(MostCallerDepth) + " calls", resolution);
    }
    // Direct calls record only the first RecordedArguments arguments, so later ones cannot be
    // traced.
    if (index >= RecordedArguments) return AddUnknown("passed in as a late argument", resolution);
    // Code the analysis does not see may pass any value, so the direct calls would not cover every
    // path.
    if (facts_.calledFromElsewhere.count(function) != 0) {
        return AddUnknown("passed in to " + Hex(function) + ", which code the analysis does not see may call", resolution);
    }
    // try_emplace inserts nullopt on a first visit. Meeting an existing nullopt means the same
    // pair is still being found further up the recursion.
    const auto [known, fresh] = passedIn_.try_emplace({function, index});
    if (!fresh && !known->second) {
        // A call of itself, directly or through others: what it passes is what is being found.
        return AddUnknown("passed in to " + Hex(function) + " by a call of itself", resolution);
    }
    // The entry is filled only after PassedIn returns; `known` stays valid because std::map
    // insertions do not invalidate iterators.
    if (fresh) known->second = PassedIn(function, index, depth);
    const Resolution& passed = *known->second;
    for (const std::uint32_t token : passed.tokens) AddToken(token, passed.how, resolution);
    if (!passed.unknown.empty()) AddUnknown(passed.unknown, resolution);
    // Replaces the `how` set by AddToken with the caller-level description.
    resolution.how = passed.how;
}

// What every direct call of `function` passes as its argument `index`.
Resolution TokenResolver::PassedIn(std::uint64_t function, std::uint64_t index, int depth) const {
    Resolution passed;
    const auto calls = callers_.find(function);
    if (calls == callers_.end()) {
        AddUnknown("passed in to " + Hex(function) + ", and no call of it was found", passed);
        return passed;
    }
    // Each caller's argument is resolved within that caller, one level deeper. For A called by B
    // called by C, B's value is traced first, then C's.
    for (const auto* call : calls->second) Resolve(call->second.arguments[index], call->first.second, depth + 1, passed);
    const std::size_t count = calls->second.size();
    // Two callers give "passed by 2 calls of" followed by the function's address.
    passed.how = "passed by " + std::to_string(count) + (count == 1 ? " call of " : " calls of ") + Hex(function);
    return passed;
}

}  // namespace quorlinde::analysis
