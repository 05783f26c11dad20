/*
 * Two ways to run the analysis. The whole-program run queues the program's entry points and
 * function table before running the Analyser. The single-function run queues only `entry`.
 */
#include "tools/analysis/program_analysis.h"

#include "tools/analysis/analyser.h"

namespace quorlinde::analysis {

Facts AnalyseProgram(const Program& program, InstructionSet& isa, std::uint64_t budget) {
    Analyser analyser(program, isa, budget, true);
    for (const std::uint64_t start : program.EntryPoints()) {
        analyser.CalledFromElsewhere(start);
        analyser.Queue(start);
    }
    // Function-table entries are queued but, unlike entry points, are not marked as called from
    // elsewhere.
    for (const std::uint64_t start : program.FunctionTable()) analyser.Queue(start);
    return analyser.Run();
}

Facts AnalyseFunction(const Program& program, InstructionSet& isa, std::uint64_t entry, std::uint64_t budget) {
    Analyser analyser(program, isa, budget, false);
    analyser.Queue(entry);
    return analyser.Run();
}

}  // namespace quorlinde::analysis
