/*
 * Splits a path at its last separator and joins a folder and leaf back together. Everything comes
 * from the PathRules passed in (separators, joiner, drive letters), so a root such as "/" or "C:\"
 * keeps its separator.
 */
#include "tools/files/file_paths.h"

namespace quorlinde::platform {

void SplitPath(const PathRules& rules, const std::string& path, std::string& folder, std::string& leaf) {
    const std::size_t separator = path.find_last_of(rules.separators.data(), std::string::npos, rules.separators.size());
    if (separator == std::string::npos) {
        folder = ".";
        leaf = path;
        return;
    }
    // With WindowsPaths, "C:\a" has its separator at 2 and ':' at 1, giving folder "C:\" and leaf
    // "a".
    const bool root = separator == 0 || (rules.driveLetters && separator == 2 && path[1] == ':');
    folder = path.substr(0, root ? separator + 1 : separator);
    leaf = path.substr(separator + 1);
}

std::string JoinPath(const PathRules& rules, const std::string& folder, const std::string& leaf) {
    if (folder == ".") return leaf;
    const bool endsInSeparator = !folder.empty() && rules.separators.find(folder.back()) != std::string_view::npos;
    return endsInSeparator ? folder + leaf : folder + rules.joiner + leaf;
}

}  // namespace quorlinde::platform
