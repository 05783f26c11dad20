// Property: the catalog parser never crashes, and accounts for every line: a blank or comment
// line gives nothing, a language line no entry (and an error only for an unknown language),
// any other line gives one entry or at least one error, never both (past the listed errors,
// a line's errors may be only counted). A UTF-16 catalog is one error. Entries have valid set
// numbers, distinct within a language, and texts that their bytes expand back to; errors
// point at a real line and column.
#include "encoder/checked_expansion.h"
#include "fuzz/fuzz_check.h"
#include "tools/catalog/catalog.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The lines as the catalog defines them (ending at "\n", "\r\n" or "\r"), after a leading
// UTF-8 byte order mark.
std::vector<std::string_view> Lines(std::string_view content) {
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t stop = std::min(content.find_first_of("\r\n", start), content.size());
        lines.push_back(content.substr(start, stop - start));
        start = content.substr(stop, 2) == "\r\n" ? stop + 2 : stop + 1;
    }
    return lines;
}

bool IsBlankOrComment(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// A language line: the keyword, then a blank or the line's end. It gives no entry, and an
// error only when its language is unknown.
bool IsLanguageLine(std::string_view line) {
    constexpr std::string_view Keyword = "language";
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line.substr(first, Keyword.size()) != Keyword) return false;
    const std::size_t after = first + Keyword.size();
    return after == line.size() || line[after] == ' ' || line[after] == '\t';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const quorlinde::Catalog catalog = quorlinde::ParseCatalog(content);
    const std::vector<std::string_view> lines = Lines(content);
    FUZZ_CHECK(catalog.errors.size() <= quorlinde::ListedErrors);
    const std::string_view start = content.substr(0, 2);
    if (start == "\xFF\xFE" || start == "\xFE\xFF" || start.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(catalog.entries.empty() && catalog.errors.size() == 1 && catalog.errors[0].line == 1);
        return 0;
    }

    std::vector<int> entriesOnLine(lines.size() + 1, 0);
    std::vector<int> errorsOnLine(lines.size() + 1, 0);
    std::set<std::pair<quorlinde::LanguageId, int>> setNumbers;  // one text per set in each language
    for (const quorlinde::CatalogEntry& entry : catalog.entries) {
        FUZZ_CHECK(entry.line >= 1 && entry.line <= lines.size());
        ++entriesOnLine[entry.line];
        FUZZ_CHECK(entry.setNumber >= quorlinde::LowestSetNumber && entry.setNumber <= quorlinde::HighestSetNumber);
        FUZZ_CHECK(setNumbers.insert({entry.language, entry.setNumber}).second);
        FUZZ_CHECK(!entry.text.empty());
        std::string expanded(quorlinde::ExpandedLength(entry.encoded.data(), entry.encoded.size()), '\0');
        quorlinde::ExpandChecked(entry.encoded.data(), entry.encoded.size(), expanded.data(), expanded.size());
        FUZZ_CHECK(expanded == entry.text);
    }
    for (const quorlinde::CatalogError& error : catalog.errors) {
        FUZZ_CHECK(error.line >= 1 && error.line <= lines.size() && error.column >= 1);
        FUZZ_CHECK(error.column <= lines[error.line - 1].size() + 1);
        FUZZ_CHECK(!error.message.empty());
        ++errorsOnLine[error.line];
    }
    for (std::size_t line = 1; line <= lines.size(); ++line) {
        const bool accounted = IsBlankOrComment(lines[line - 1])  ? entriesOnLine[line] == 0 && errorsOnLine[line] == 0
                               : IsLanguageLine(lines[line - 1]) ? entriesOnLine[line] == 0
                                   : (entriesOnLine[line] == 1) !=
                                         (errorsOnLine[line] > 0 || (catalog.unlistedErrors > 0 && entriesOnLine[line] == 0));
        FUZZ_CHECK(errorsOnLine[line] <= static_cast<int>(quorlinde::ListedErrorsPerLine) + 4);
        FUZZ_CHECK(accounted);
    }
    return 0;
}
