// FindCallSites: the host command's view of the analysis. Each use of LoadStrings becomes a
// call site with the token it passes (followed back through callers for a token passed in),
// and each reference that no call accounts for is listed with its reason.
#include "tools/host_report.h"

#include "tools/analysis/dll_token.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program_analysis.h"
#include "tools/analysis/token_resolution.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde {
namespace {

using namespace analysis;

// How far the analysis of a program goes, in instructions decoded or followed in all.
constexpr std::uint64_t MostInstructions = std::uint64_t{1} << 25;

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
    if (resolution.unknown.empty() && resolution.tokens.size() == 1) {
        site.token = resolution.tokens.front();
        site.how = resolution.how;
    } else if (resolution.tokens.size() > 1) {
        std::string listed;
        for (const std::uint32_t token : resolution.tokens) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", token);
            listed += (listed.empty() ? "" : ", ") + std::string(text);
        }
        site.note = "callers pass different tokens (" + listed + ", " + resolution.how + ")" +
                    (resolution.unknown.empty() ? "" : "; " + resolution.unknown);
    } else {
        site.note = resolution.unknown;
    }
    return site;
}

// References to LoadStrings' slots or stubs in code that no followed function reaches.
void AddUnfollowedReferences(const Program& program, InstructionSet& isa, const Facts& facts,
                             std::map<std::uint64_t, std::string>& unresolved, bool& stoppedAtBudget) {
    const std::vector<std::uint64_t> slots = program.LoadStringsSlots();
    const std::vector<std::uint64_t> thunks = program.DelayLoadThunks();
    std::map<std::uint64_t, bool> isLoadStringsStub;
    auto followed = [&](std::uint64_t instruction) {
        const auto block = facts.followed.upper_bound(instruction);
        return block != facts.followed.begin() && instruction < std::prev(block)->second;
    };
    std::uint64_t budget = MostInstructions;
    for (const auto& [start, bytes] : program.CodeSections()) {
        isa.EachReference(start, bytes, budget, [&](std::uint64_t instruction, std::uint64_t address) {
            bool named = std::find(slots.begin(), slots.end(), address) != slots.end();
            if (!named && program.IsCode(address)) {
                const auto [entry, fresh] = isLoadStringsStub.try_emplace(address, false);
                if (fresh) {
                    const std::optional<std::uint64_t> slot = isa.StubSlot(address);
                    entry->second = slot && std::find(slots.begin(), slots.end(), *slot) != slots.end();
                }
                named = entry->second;
            }
            if (!named || followed(instruction) || unresolved.count(instruction) != 0) return;
            // The stub's own load of the slot (its first or, on ARM64, second instruction) is
            // no use of its own.
            for (const std::uint64_t back : {0, 4}) {
                if (instruction >= back && isa.StubSlot(instruction - back)) return;
            }
            // Nor is the delay-load thunk's (its first two instructions name the slot).
            for (const std::uint64_t thunk : thunks) {
                if (instruction >= thunk && instruction < thunk + 8) return;
            }
            unresolved[instruction] = "refers to LoadStrings in code that no followed function reaches";
        });
    }
    if (budget == 0) stoppedAtBudget = true;
}

}  // namespace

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
    const Facts facts = AnalyseProgram(program, *isa, MostInstructions);
    const TokenResolver resolver(program, facts);
    for (const auto& [address, contexts] : facts.uses) findings.callSites.push_back(SiteOf(address, contexts, resolver));
    std::map<std::uint64_t, std::string> unresolved = facts.unresolved;
    findings.stoppedAtBudget = facts.stoppedAtBudget;
    AddUnfollowedReferences(program, *isa, facts, unresolved, findings.stoppedAtBudget);
    const std::vector<std::uint64_t> slots = program.LoadStringsSlots();
    if (findings.callSites.empty() && unresolved.empty() && !slots.empty()) {
        unresolved[slots.front()] = "LoadStrings is imported, but no code the analysis reads refers to it";
    }
    for (const auto& [address, reason] : unresolved) findings.unresolved.push_back({address, reason});
    findings.loadsAtRunTime = facts.loadsAtRunTime;
    return findings;
}

}  // namespace quorlinde
