/*
 * Turns a parsed catalog's errors into diagnostic lines: each listed error keeps its line, column
 * and code, one tool message then counts the errors that were not listed, and a separate call adds
 * the alphabet note only when some error is an unencodable character.
 */
#include "tools/catalog/catalog_errors.h"

#include "tools/catalog/catalog.h"
#include "tools/diagnostics.h"

#include <algorithm>

namespace quorlinde {

void ReportCatalogErrors(const Catalog& catalog, std::string_view catalogName, std::vector<std::string>& diagnostics) {
    for (const CatalogError& error : catalog.errors) {
        diagnostics.push_back(Diagnostic(catalogName, {error.line, error.column}, error.code, error.message));
    }
    // Errors are counted here only once ListedErrors of them are listed, so this line follows a
    // full list.
    if (catalog.unlistedErrors != 0) {
        diagnostics.push_back(ToolMessage(DiagnosticCode::MoreErrors, std::string(catalogName) + ": " +
                                                                          std::to_string(catalog.unlistedErrors) +
                                                                          " more errors"));
    }
}

void AppendAlphabetNote(const Catalog& catalog, std::vector<std::string>& diagnostics) {
    const bool unencodable = std::any_of(catalog.errors.begin(), catalog.errors.end(), [](const CatalogError& error) {
        return error.code == DiagnosticCode::UnencodableCharacter;
    });
    if (unencodable) diagnostics.push_back(ToolNote(AlphabetNote()));
}

}  // namespace quorlinde
