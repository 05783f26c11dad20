// FindCallSites: the host command's view of the analysis. Each use of LoadStrings becomes a
// call site with the token it passes (followed back through callers for a token passed in),
// and each reference that no call accounts for is listed with its reason (the analysis also
// sweeps the code between the functions it follows for them).
#include "tools/analysis/call_sites.h"

#include "tools/analysis/dll_token.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program_analysis.h"
#include "tools/analysis/token_resolution.h"

#include "include/quorlinde_format.h"

#include <algorithm>

namespace quorlinde {
namespace {

using namespace analysis;

// How far the analysis of a program goes, in instructions decoded or followed in all.
constexpr std::uint64_t MostInstructions = std::uint64_t{1} << 25;

// `tokens`, as a report lists them: "0x2468ACE0, 0x00001000".
std::string Listed(const std::vector<std::uint32_t>& tokens) {
    std::string listed;
    for (const std::uint32_t token : tokens) listed += (listed.empty() ? "" : ", ") + Hex(token, 8);
    return listed;
}

CallSite SiteOf(std::uint64_t address, const std::map<std::uint64_t, Facts::Use>& contexts, const TokenResolver& resolver) {
    CallSite site;
    site.address = address;
    Resolution resolution;
    for (const auto& [function, use] : contexts) {
        site.tailCall = site.tailCall || use.tail;
        resolver.Resolve(use.token, function, 0, resolution);
    }
    site.tokens = resolution.tokens;
    site.everyPathKnown = resolution.unknown.empty() && !resolution.tokens.empty();
    const std::vector<std::uint32_t> accepted = DistinctAcceptedTokens(resolution.tokens);
    if (resolution.unknown.empty() && resolution.tokens.size() == 1) {
        site.token = resolution.tokens.front();
        site.how = resolution.how;
    } else if (resolution.unknown.empty() && accepted.size() == 1) {
        // Callers differ in the low bit alone, which LoadStrings ignores: one token.
        site.token = accepted.front();
        site.how = "callers pass " + Listed(resolution.tokens) + ", which differ only in the ignored low bit (" +
                   resolution.how + ")";
    } else if (accepted.size() > 1) {
        site.note = "callers pass different tokens (" + Listed(accepted) + ", " + resolution.how + ")" +
                    (resolution.unknown.empty() ? "" : "; " + resolution.unknown);
    } else {
        site.note = resolution.unknown;
    }
    return site;
}

}  // namespace

std::vector<std::uint32_t> DistinctAcceptedTokens(const std::vector<std::uint32_t>& tokens) {
    std::vector<std::uint32_t> accepted;
    for (const std::uint32_t token : tokens) {
        if (std::find(accepted.begin(), accepted.end(), QUORLINDE_ACCEPTED_TOKEN(token)) == accepted.end()) {
            accepted.push_back(QUORLINDE_ACCEPTED_TOKEN(token));
        }
    }
    return accepted;
}

bool IsQuorlindeDll(const pe::PeFile& image) {
    return image.isDll && ModuleNameIsQuorlinde(image.exportName) &&
           std::any_of(image.exports.begin(), image.exports.end(),
                       [](const pe::Export& exported) { return exported.name == LoadStringsName; });
}

CodeFindings FindCallSites(const pe::PeFile& image, std::string_view file) {
    CodeFindings findings;
    const Program program(image, file);
    const std::unique_ptr<InstructionSet> isa = MakeInstructionSet(program);
    if (!isa) {
        findings.why = "the disassembler cannot be opened";
        return findings;
    }
    findings.analysed = true;
    if (IsQuorlindeDll(image)) {
        findings.dllAcceptedToken = DllAcceptedToken(program, *isa, findings.dllTokenNote);
        return findings;
    }
    // Nothing to follow: no code of it can come by LoadStrings' address.
    if (!program.MayReachLoadStrings()) return findings;
    const Facts facts = AnalyseProgram(program, *isa, MostInstructions);
    const TokenResolver resolver(program, facts);
    for (const auto& [address, contexts] : facts.uses) findings.callSites.push_back(SiteOf(address, contexts, resolver));
    std::map<std::uint64_t, std::string> unresolved = facts.unresolved;
    findings.stoppedAtBudget = facts.stoppedAtBudget;
    const std::vector<std::uint64_t> slots = program.LoadStringsSlots();
    if (findings.callSites.empty() && unresolved.empty() && !slots.empty()) {
        unresolved[slots.front()] = "LoadStrings is imported, but no code the analysis reads refers to it";
    }
    for (const auto& [address, reason] : unresolved) findings.unresolved.push_back({address, reason});
    findings.loadsAtRunTime = facts.loadsAtRunTime;
    return findings;
}

}  // namespace quorlinde
