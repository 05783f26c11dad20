// Splitting a path into its folder and its name, and joining them again, by the rules of the
// system the tool runs on. Pure string work: it never looks at the file system, so both
// systems' rules can be tested on either.
#pragma once

#include <string>
#include <string_view>

namespace quorlinde::platform {

// How a system writes paths.
struct PathRules {
    std::string_view separators;  // every character that separates names
    char joiner;                  // the one written between a folder and a name
    bool driveLetters;            // "X:\" is a root of its own
};

inline constexpr PathRules PosixPaths{"/", '/', false};
// Windows accepts both separators and writes the backslash.
inline constexpr PathRules WindowsPaths{"/\\", '\\', true};

// Splits `path` at its last separator. Writes `folder` ("." when there is none; a root keeps
// its separator: "/", "\", "C:\") and `leaf` (empty when `path` ends in a separator).
void SplitPath(const PathRules& rules, const std::string& path, std::string& folder, std::string& leaf);

// `folder` and `leaf` joined, as SplitPath splits them: a leaf alone for ".", no second
// separator after a folder that ends in one.
std::string JoinPath(const PathRules& rules, const std::string& folder, const std::string& leaf);

}  // namespace quorlinde::platform
