// The library's one export.
#pragma once

#include "include/quorlinde_format.h"
#include "library/platform.h"

#include <cstdint>

namespace quorlinde {

// Added to a set number to form the integer identifier of its resource.
inline constexpr std::uint32_t StringSetBase = QUORLINDE_STRING_SET_BASE;

// Integer resource identifiers have 16 bits and 0 names nothing.
inline constexpr std::uint32_t LowestResourceIdentifier = QUORLINDE_LOWEST_RESOURCE_ID;
inline constexpr std::uint32_t HighestResourceIdentifier = QUORLINDE_HIGHEST_RESOURCE_ID;

// The token that opens a call, fixed when the library is built (QUORLINDE_CALLER_TOKEN) and
// kept in the section QUORLINDE_TOKEN_SECTION (accepted_token.cpp), in its accepted form (its
// ignored bit clear), so it and the value with that bit set are the two accepted tokens.
// An observing build (observe_calls.h) has no token: it accepts every one.
#ifndef QUORLINDE_OBSERVING
extern const DWORD AcceptedCallerToken __attribute__((section(QUORLINDE_TOKEN_SECTION)));
static_assert(QUORLINDE_ACCEPTED_TOKEN(QUORLINDE_CALLER_TOKEN) == QUORLINDE_CALLER_TOKEN, "the caller token must be even");
#endif

}  // namespace quorlinde

#ifdef _WIN32
// The declaration hosts see; a signature that drifted from the one below fails to compile.
#define QUORLINDE_BUILDING_LIBRARY
#include "include/quorlinde.h"
#endif

extern "C" {

// Expands the encoded text numbered `setNumber` from `module` into `buffer`.
//
// Reads:  `callerToken`; then, only if it is accepted, the RT_RCDATA resource with the
//         integer identifier setNumber + StringSetBase in `module`, in place.
// Writes: the expanded text to the first L bytes of `buffer` (L at most four times the
//         resource's size), and nothing else: no terminator, not the resource, no state.
// Never:  writes `buffer` at all when the token is refused, the identifier lies outside
//         LowestResourceIdentifier-HighestResourceIdentifier, or the resource is missing, fails to load or is empty; reports anything;
//         allocates or releases anything; calls any platform function for a refused token
//         or identifier.
// An observing build accepts every token and first notes the call (ObserveCall): its one
// departure, which writes its table of pairs and the observed file beside the program.
void WINAPI LoadStrings(HMODULE module, int setNumber, char* buffer, DWORD callerToken);

}
