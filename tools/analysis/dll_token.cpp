/*
 * Finds the exported LoadStrings, follows only that function within a fixed instruction budget,
 * and reads the token from the first comparison between the token argument and a 32-bit constant.
 * A forwarded export, an entry outside code, or no such comparison gives nullopt with a note.
 */
#include "tools/analysis/dll_token.h"

#include "include/quorlinde_format.h"
#include "tools/analysis/program_analysis.h"

namespace quorlinde::analysis {
namespace {

constexpr std::uint64_t MostDllInstructions = 1 << 14;

bool IsToken(const Value& value) {
    return value.kind == ValueKind::Argument && value.number == LoadStringsTokenArgument && value.width >= 32;
}

}  // namespace

std::optional<std::uint32_t> DllAcceptedToken(const Program& program, InstructionSet& isa, std::string& note) {
    for (const pe::Export& exported : program.Image().exports) {
        if (exported.name != LoadStringsName) continue;
        if (!exported.forwarder.empty()) {
            note = "LoadStrings is forwarded to " + exported.forwarder;
            return std::nullopt;
        }
        const std::uint64_t entry = program.Image().imageBase + exported.rva;
        if (!program.IsCode(entry)) {
            note = "LoadStrings lies outside the file's code";
            return std::nullopt;
        }
        const Facts facts = AnalyseFunction(program, isa, entry, MostDllInstructions);
        // facts.compares is ordered by instruction address, so the earliest matching comparison
        // wins, whichever operand holds the token.
        for (const auto& [instruction, compared] : facts.compares) {
            const auto& [a, b] = compared;
            if (IsToken(a) && b.IsConstant(32)) return QUORLINDE_ACCEPTED_TOKEN(static_cast<std::uint32_t>(b.number));
            if (IsToken(b) && a.IsConstant(32)) return QUORLINDE_ACCEPTED_TOKEN(static_cast<std::uint32_t>(a.number));
        }
        // Only the first export named LoadStrings is examined. A program without one reaches the
        // same note below.
        break;
    }
    note = "LoadStrings does not compare its token with a constant where expected";
    return std::nullopt;
}

}  // namespace quorlinde::analysis
