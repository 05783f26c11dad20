#include "tools/catalog/catalog.h"

#include "encoder/checked_expansion.h"
#include "encoder/encode_text.h"
#include "tools/catalog/header_own_names.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <map>
#include <optional>

namespace quorlinde {
namespace {

constexpr std::string_view LanguageKeyword = "language";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a line of a catalog needs of the lines before it.
struct CatalogState {
    LanguageId language = NeutralLanguage;  // of the texts that follow, set by a language line
    std::map<std::pair<LanguageId, int>, std::size_t> firstLineOfText;
    struct NameUse {
        int setNumber;
        std::size_t line;
    };
    std::map<std::string, NameUse, std::less<>> firstUseOfName;
    std::map<int, std::string> nameOfSet;
};

// " in 0x0407 (de-DE)" for a language other than neutral: where a message needs to say which
// of a set's texts it means.
std::string InLanguage(LanguageId language) {
    return language == NeutralLanguage ? std::string() : " in " + DescribeLanguage(language);
}

struct LineParser {
    std::string_view line;
    std::size_t lineNumber;
    Catalog& catalog;
    CatalogState& state;

    static bool StartsName(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool InName(char c) { return StartsName(c) || IsDigit(c); }

    // The name at `position`, when a C identifier with a colon right after it stands there;
    // moves `position` past the colon. Otherwise leaves it, and the text starts there.
    std::string_view ReadName(std::size_t& position) const {
        if (position >= line.size() || !StartsName(line[position])) return {};
        std::size_t end = position;
        while (end < line.size() && InName(line[end])) ++end;
        if (end >= line.size() || line[end] != ':') return {};
        const std::string_view name = line.substr(position, end - position);
        position = end + 1;
        return name;
    }

    // Columns count characters: a UTF-8 sequence is one.
    std::size_t ColumnOf(std::size_t offset) const {
        std::size_t column = 1;
        for (std::size_t k = 0; k < offset && k < line.size(); ++k) column += StartsCharacter(line, k) ? 1 : 0;
        return column;
    }

    void Error(std::size_t offset, DiagnosticCode code, std::string message) {
        if (catalog.errors.size() < ListedErrors) {
            catalog.errors.push_back({lineNumber, ColumnOf(offset), std::move(message), code});
        } else {
            ++catalog.unlistedErrors;
        }
    }

    // Names the first characters of `text` (at `offset` in the line) without a fragment and
    // counts the rest; returns whether there were any.
    bool ReportUnencodable(std::string_view text, std::size_t offset) {
        std::size_t found = 0;
        std::size_t firstUnlisted = 0;
        for (std::size_t k = 0; k < text.size();) {
            const TextCharacter character = CharacterAt(text, k);
            if (character.value < 0x80 && HasFragment(static_cast<unsigned char>(character.value))) {
                k += character.length;
                continue;
            }
            if (found < ListedErrorsPerLine) {
                Error(offset + k, DiagnosticCode::UnencodableCharacter, DescribeUnencodable(character));
            } else if (found == ListedErrorsPerLine) {
                firstUnlisted = offset + k;
            }
            ++found;
            k += character.length;
        }
        if (found > ListedErrorsPerLine) {
            Error(firstUnlisted, DiagnosticCode::MoreErrors,
                  std::to_string(found - ListedErrorsPerLine) + " more characters on this line have no fragment");
        }
        return found != 0;
    }

    // Says why line[start, colon) is no name: its first character that cannot be in one, a
    // leading digit, a blank before the ':', or nothing before it at all.
    void ReportMisspelledName(std::size_t start, std::size_t colon) {
        static constexpr std::string_view Example = "as in '1 WELCOME: Welcome.'";
        std::size_t nameEnd = colon;
        while (nameEnd > start && IsBlank(line[nameEnd - 1])) --nameEnd;
        if (nameEnd == start) {
            Error(colon, DiagnosticCode::BadName, "':' needs a name right before it, " + std::string(Example));
            return;
        }
        if (IsDigit(line[start])) {
            Error(start, DiagnosticCode::BadName,
                  "a name (before ':') cannot start with a digit: it holds letters, digits and '_', " +
                      std::string(Example));
            return;
        }
        for (std::size_t k = start; k < nameEnd;) {
            const TextCharacter character = CharacterAt(line, k);
            if (character.value >= 0x80 || !InName(static_cast<char>(character.value))) {
                Error(k, DiagnosticCode::BadName,
                      ShowCharacter(character) + " cannot be in a name: a name (before ':') holds letters, digits and '_', " +
                          std::string(Example));
                return;
            }
            k += character.length;
        }
        Error(nameEnd, DiagnosticCode::BadName, "write ':' right after the name, with no blank before it, " + std::string(Example));
    }

    // "language <identifier or name>": the texts that follow are in that language.
    void ReadLanguageLine(std::size_t keywordStart) {
        std::size_t start = keywordStart + LanguageKeyword.size();
        while (start < line.size() && IsBlank(line[start])) ++start;
        std::size_t end = line.size();
        while (end > start && IsBlank(line[end - 1])) --end;
        const std::string_view name = line.substr(start, end - start);
        const std::optional<LanguageId> language = ParseLanguage(name);
        if (!language) {
            Error(start, DiagnosticCode::BadLanguage,
                  (name.empty() ? std::string("a language line needs a language")
                                : "unknown language '" + EscapeControlCharacters(name) + "'") +
                      ": give a Windows language identifier such as 0x0407, or a name such as de-DE, en-US or neutral");
            return;
        }
        state.language = *language;
    }

    std::size_t SkipBlanks(std::size_t position) const {
        while (position < line.size() && IsBlank(line[position])) ++position;
        return position;
    }

    // Whether the line is "language ...", its keyword at `position`.
    bool IsLanguageLine(std::size_t position) const {
        const std::size_t afterKeyword = position + LanguageKeyword.size();
        return line.substr(position, LanguageKeyword.size()) == LanguageKeyword &&
               (afterKeyword == line.size() || IsBlank(line[afterKeyword]));
    }

    // The set number at `position`, moving `position` past it; nullopt, with the error
    // reported, when none stands there, no blank follows it or it is out of range.
    std::optional<int> ReadSetNumber(std::size_t& position) {
        const std::size_t numberStart = position;
        if (line[position] == '-' || line[position] == '+') ++position;
        const std::size_t digitsStart = position;
        while (position < line.size() && IsDigit(line[position])) ++position;
        if (position == digitsStart) {
            Error(numberStart, DiagnosticCode::ExpectedSetNumber, "expected a set number at the start of the line");
            return std::nullopt;
        }
        if (position < line.size() && !IsBlank(line[position])) {
            Error(position, DiagnosticCode::ExpectedSetNumber,
                  "put a blank between the set number " + std::string(line.substr(numberStart, position - numberStart)) +
                      " and the text");
            return std::nullopt;
        }
        const std::string_view number = line.substr(numberStart, position - numberStart);
        // Compared as text first, so that no number of any length can overflow.
        const std::string_view digits = line.substr(digitsStart, position - digitsStart);
        const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
        long long value = 0;
        const bool tooLong = significant.size() > 6;
        if (!tooLong) {
            for (char c : significant) value = value * 10 + (c - '0');
            if (number[0] == '-') value = -value;
        }
        if (tooLong || value < LowestSetNumber || value > HighestSetNumber) {
            Error(numberStart, DiagnosticCode::SetNumberOutOfRange,
                  "set number " + std::string(number) + " gives resource identifier outside " +
                                   std::to_string(QUORLINDE_LOWEST_RESOURCE_ID) + " to " +
                                   std::to_string(QUORLINDE_HIGHEST_RESOURCE_ID) + " (set numbers run from " +
                                   std::to_string(LowestSetNumber) + " to " + std::to_string(HighestSetNumber) + ")");
            return std::nullopt;
        }
        return static_cast<int>(value);
    }

    // Records that this line holds set `setNumber` in the current language; false, with the
    // error reported at `numberStart`, when an earlier line holds it already.
    bool ClaimSetNumber(int setNumber, std::size_t numberStart) {
        const auto [first, inserted] = state.firstLineOfText.emplace(std::pair{state.language, setNumber}, lineNumber);
        if (inserted) return true;
        Error(numberStart, DiagnosticCode::DuplicateSetNumber,
              "duplicate set number " + std::to_string(setNumber) + InLanguage(state.language) + " (first on line " +
                  std::to_string(first->second) + ")");
        return false;
    }

    // Records `name` (at `nameStart`) as the name of set `setNumber`; false, with the error
    // reported, when the header keeps it, another set has it or the set has another name.
    // An empty name claims nothing.
    bool ClaimName(std::string_view name, int setNumber, std::size_t nameStart) {
        if (name.empty()) return true;
        // The generated header defines <PREFIX>_<name> beside <PREFIX>_TEXT_COUNT,
        // <PREFIX>_LONGEST_TEXT and <PREFIX>_TEXT_LENGTH_<n>: those are not names.
        if (IsReservedTextName(name)) {
            Error(nameStart, DiagnosticCode::BadName, "the name " + std::string(name) + " is reserved for the header");
            return false;
        }
        // A name names one set number: the texts of that set in other languages may repeat it.
        const auto [firstName, newName] =
            state.firstUseOfName.emplace(std::string(name), CatalogState::NameUse{setNumber, lineNumber});
        if (!newName && firstName->second.setNumber != setNumber) {
            Error(nameStart, DiagnosticCode::BadName, "duplicate name " + std::string(name) + " (first on line " +
                                                          std::to_string(firstName->second.line) + ")");
            return false;
        }
        const auto [setName, setNamed] = state.nameOfSet.emplace(setNumber, std::string(name));
        if (!setNamed && setName->second != name) {
            Error(nameStart, DiagnosticCode::BadName,
                  "set number " + std::to_string(setNumber) + " is named " + setName->second +
                      " already (line " + std::to_string(state.firstUseOfName.find(setName->second)->second.line) +
                      "): a set has one name in every language");
            return false;
        }
        return true;
    }

    // Adds the text line[start, end) of set `setNumber` to the catalog, encoded; or reports
    // why it cannot be: a ':' that shows a misspelled name, or characters without a fragment.
    void AddText(int setNumber, std::string_view name, std::size_t numberStart, std::size_t start, std::size_t end) {
        const std::string_view text = line.substr(start, end - start);
        if (name.empty() && text.find(':') != std::string_view::npos) {
            // No text holds a ':', so the words before it were meant as a name.
            const std::size_t colon = start + text.find(':');
            ReportMisspelledName(start, colon);
            const std::size_t rest = line.find_first_not_of(" \t", colon + 1);
            if (rest < end) ReportUnencodable(line.substr(rest, end - rest), rest);
            return;
        }
        if (ReportUnencodable(text, start)) return;
        EncodeResult encoded = EncodeText(text);
        catalog.entries.push_back({setNumber, std::string(text), std::move(encoded.encoded), lineNumber, std::string(name),
                                   ColumnOf(numberStart), state.language});
    }

    // One line: blank, a comment, a language line, or "<set number> [name:] <text>".
    void Parse() {
        std::size_t position = SkipBlanks(0);
        if (position == line.size() || line[position] == '#') return;
        if (IsLanguageLine(position)) {
            ReadLanguageLine(position);
            return;
        }
        const std::size_t numberStart = position;
        const std::optional<int> setNumber = ReadSetNumber(position);
        if (!setNumber) return;
        position = SkipBlanks(position);
        const std::size_t nameStart = position;
        const std::string_view name = ReadName(position);
        position = SkipBlanks(position);
        std::size_t end = line.size();
        while (end > position && IsBlank(line[end - 1])) --end;
        if (position == end) {
            Error(line.size(), DiagnosticCode::MissingText, "set number " + std::to_string(*setNumber) + " has no text");
            return;
        }
        if (!ClaimSetNumber(*setNumber, numberStart) || !ClaimName(name, *setNumber, nameStart)) return;
        AddText(*setNumber, name, numberStart, position, end);
    }
};

}  // namespace

// A UTF-16 byte order mark, or a zero byte among the first two: UTF-16 text, in which every
// ASCII character has a zero byte beside it.
bool LooksLikeUtf16(std::string_view content) {
    const std::string_view start = content.substr(0, Utf16Evidence);
    return start == "\xFF\xFE" || start == "\xFE\xFF" || start.find('\0') != std::string_view::npos;
}

Catalog ParseCatalog(std::string_view content) {
    Catalog catalog;
    CatalogState state;
    std::size_t lineNumber = 0;
    if (LooksLikeUtf16(content)) {
        catalog.errors.push_back({1, 1,
                                  "the catalog is in UTF-16: save it as UTF-8 (in Visual Studio: File > Save As, "
                                  "Save with Encoding, Unicode (UTF-8))",
                                  DiagnosticCode::Utf16Catalog});
        return catalog;
    }
    const std::size_t first =
        content.substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark ? Utf8ByteOrderMark.size() : 0;
    for (std::size_t start = first; start < content.size();) {
        // Lines end at "\n", "\r\n" or a lone "\r" (older Mac editors).
        std::size_t end = content.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = content.size();
        std::size_t next = end + 1;
        if (end + 1 < content.size() && content[end] == '\r' && content[end + 1] == '\n') ++next;
        LineParser{content.substr(start, end - start), ++lineNumber, catalog, state}
            .Parse();
        start = next;
    }
    return catalog;
}

std::vector<CatalogSet> SetsOf(const Catalog& catalog) {
    std::vector<CatalogSet> sets;
    std::map<int, std::size_t> indexOf;
    for (const CatalogEntry& entry : catalog.entries) {
        const auto [place, added] = indexOf.emplace(entry.setNumber, sets.size());
        if (added) sets.push_back({entry.setNumber, 0, {}, 0});
        CatalogSet& set = sets[place->second];
        set.longest = std::max(set.longest, ExpandedLength(entry.encoded.data(), entry.encoded.size()));
        if (set.name.empty() && !entry.name.empty()) {
            set.name = entry.name;
            set.nameLine = entry.line;
        }
    }
    return sets;
}

}  // namespace quorlinde
