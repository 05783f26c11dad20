// A catalog's errors as lines for standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct Catalog;

// Appends a message for each listed error of `catalog` (named `catalogName`, placed by line
// and column), then one that counts the unlisted ones. Never: adds the note on what a text
// may hold (AppendAlphabetNote), which follows every other error.
void ReportCatalogErrors(const Catalog& catalog, std::string_view catalogName, std::vector<std::string>& diagnostics);

// Appends the note on what a text may hold when `catalog` has a character without a fragment.
void AppendAlphabetNote(const Catalog& catalog, std::vector<std::string>& diagnostics);

}  // namespace quorlinde
