// What the code analysis tells its users about a program: every call of LoadStrings with the
// caller token it passes, the references it could not resolve to calls, and, for a build of
// Quorlinde.dll, the token its code accepts. The analysis's whole output; it includes nothing
// of those who read it.
#pragma once

#include "pe/pe_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct CallSite {
    std::uint64_t address = 0;           // virtual address of the call (or tail-call jump)
    bool tailCall = false;               // a jump that leaves the calling function
    std::optional<std::uint32_t> token;  // when the code states one token for every path
    std::vector<std::uint32_t> tokens;   // every token found for it (several when callers differ)
    bool everyPathKnown = false;         // every path to it gives a token (one, or several)
    std::string how;                     // how the token was found, when it was
    std::string note;                    // why it was not
};

// A reference to LoadStrings that the analysis could not resolve to calls.
struct UnresolvedUse {
    std::uint64_t address = 0;
    std::string reason;
};

// What the code analysis finds; see FindCallSites.
struct CodeFindings {
    bool analysed = false;  // false when this build has no disassembler for the machine
    std::string why;        // when not analysed
    std::vector<CallSite> callSites;
    std::vector<UnresolvedUse> unresolved;
    bool stoppedAtBudget = false;  // some code was not followed: no token can be vouched for
    bool loadsAtRunTime = false;   // GetProcAddress gives LoadStrings
    std::optional<std::uint32_t> dllAcceptedToken;  // for an older Quorlinde.dll, from its code
    std::string dllTokenNote;                       // why that was not found
};

// Finds the calls of LoadStrings in the code of `image` and the tokens they pass, or (for
// Quorlinde.dll) the token the DLL compares with in its code, as builds did before they kept
// it in a section of its own. A program that imports neither LoadStrings nor GetProcAddress is
// answered at once, with no call, since nothing else gives its code LoadStrings' address.
// Never runs or maps the code; bounded work.
CodeFindings FindCallSites(const pe::PeFile& image, std::string_view file);

// `tokens` as LoadStrings takes them, with the ignored low bit (QUORLINDE_TOKEN_IGNORED_BIT)
// cleared, each once, in the order first found: one entry when every token is accepted by the
// same DLL. Pure.
std::vector<std::uint32_t> DistinctAcceptedTokens(const std::vector<std::uint32_t>& tokens);

// Whether `image` is a build of Quorlinde.dll: it exports LoadStrings and names itself so.
// Reads `image` only.
bool IsQuorlindeDll(const pe::PeFile& image);

}  // namespace quorlinde
