// The remembered choice among the expansion paths.
#include "fragments/expansion_paths.h"

namespace quorlinde {
namespace {

// 0 until the first long text; then 1 + the chosen path's place in ExpansionPaths. The only
// data the library writes: once per process (or once per racing thread, each writing the
// same value).
std::size_t rememberedChoice = 0;

}  // namespace

const ExpansionPath& ChosenExpansionPath() {
    std::size_t choice = __atomic_load_n(&rememberedChoice, __ATOMIC_RELAXED);
    if (choice == 0) {
        std::size_t index = 0;
        while (index + 1 < ExpansionPathCount && !ExpansionPaths[index].available()) ++index;
        choice = index + 1;
        __atomic_store_n(&rememberedChoice, choice, __ATOMIC_RELAXED);
    }
    return ExpansionPaths[choice - 1];
}

}  // namespace quorlinde
