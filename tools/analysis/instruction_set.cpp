/*
 * Builds a program's instruction set by finding its machine's row and calling that row's factory.
 */
#include "tools/analysis/instruction_set.h"

#include "tools/analysis/instruction_sets.h"

namespace quorlinde::analysis {

std::unique_ptr<InstructionSet> MakeInstructionSet(const Program& program) {
    return InstructionSetOf(program.Image().machine).make(program);
}

}  // namespace quorlinde::analysis
