/*
 * Inputs go into a map keyed by place first, so an output at an input's place is refused as an
 * input clash even when another output shares it too. Outputs then follow in order, and the first
 * whose place is already taken yields the refusal naming the earlier file.
 */
#include "tools/files/output_plan.h"

#include <map>
#include <utility>

namespace quorlinde {

std::optional<std::string> SharedFileRefusal(const std::vector<PlacedFile>& outputs,
                                             const std::vector<PlacedFile>& inputs) {
    // Each place with the file that first led to it, and whether that file was an input.
    std::map<FilePlace, std::pair<const std::string*, bool>> seen;
    for (const PlacedFile& input : inputs) {
        // emplace keeps the first input at a place, so repeated inputs are allowed and the first
        // one's name is the one reported.
        if (input.place) seen.emplace(*input.place, std::make_pair(&input.path, true));
    }
    for (const PlacedFile& output : outputs) {
        if (!output.place) continue;
        const auto [first, inserted] = seen.emplace(*output.place, std::make_pair(&output.path, false));
        if (inserted) continue;
        const bool isInput = first->second.second;
        return "'" + output.path + "' is the same file as " + (isInput ? "the input '" : "'") +
               *first->second.first + "'" +
               (isInput ? ", which must not be overwritten" : ": each output needs a file of its own");
    }
    return std::nullopt;
}

}  // namespace quorlinde
