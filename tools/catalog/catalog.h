// The text catalog: one text per line as "<setNumber> <text>", with '#' comments and blank
// lines. The catalog is what a host project keeps under version control; the tool turns it
// into resources.
#pragma once

#include "include/quorlinde_format.h"
#include "tools/catalog/languages.h"
#include "tools/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct CatalogEntry {
    int setNumber;
    std::string text;
    std::vector<unsigned char> encoded;  // the shortest encoding of `text`
    std::size_t line;                    // 1-based
    std::string name;                    // the text's symbolic name, or empty
    std::size_t column = 1;              // where the set number starts
    LanguageId language = NeutralLanguage;  // of the language line before it, if any
};

struct CatalogError {
    std::size_t line;    // 1-based
    std::size_t column;  // 1-based, in characters (a UTF-8 sequence is one)
    std::string message;
    DiagnosticCode code = DiagnosticCode::UnencodableCharacter;
};

// A catalog with millions of bad characters is reported in bounded memory: so many errors
// of each line, and so many in all, are listed; the rest are counted.
inline constexpr std::size_t ListedErrorsPerLine = 10;
inline constexpr std::size_t ListedErrors = 100;

struct Catalog {
    std::vector<CatalogEntry> entries;  // in the order of the file
    std::vector<CatalogError> errors;   // the listed errors, ordered by line and column
    std::uint64_t unlistedErrors = 0;   // errors found beyond ListedErrors
    bool HasErrors() const { return !errors.empty(); }
};

// Editors on Windows often begin a UTF-8 file with a byte order mark; it is no text.
inline constexpr std::string_view Utf8ByteOrderMark = "\xEF\xBB\xBF";

// How many of a catalog's first bytes tell whether it is in UTF-16.
inline constexpr std::size_t Utf16Evidence = 2;

// Whether `content`, a catalog or its first Utf16Evidence bytes or more, is in UTF-16 (or
// starts with zero bytes): ParseCatalog then gives that one error, whatever follows.
bool LooksLikeUtf16(std::string_view content);

// The lowest and highest set numbers whose resource identifier is valid.
inline constexpr int LowestSetNumber = QUORLINDE_LOWEST_SET_NUMBER;
inline constexpr int HighestSetNumber = QUORLINDE_HIGHEST_SET_NUMBER;

// The integer identifier of the resource that holds text `setNumber`.
constexpr int ResourceIdentifierOf(int setNumber) { return setNumber + QUORLINDE_STRING_SET_BASE; }

// Parses and encodes a whole catalog.
//
// Reads:  `content`, any bytes, less a leading UTF-8 byte order mark (columns count from
//         after it). Lines end at "\n", "\r\n" or "\r". A line whose first non-blank
//         character is '#' is a comment. Otherwise a line holds a set number (optionally
//         signed, decimal), blanks (spaces or tabs), optionally a symbolic name (a C
//         identifier) with a colon right after it and blanks or not ("1 WELCOME: Welcome."), and the
//         text up to the end of the line, less trailing blanks. (No text can hold a colon, so
//         every catalog without names reads as it always did; a colon after words that are no
//         name is an error that says what a name may be.)
//         A line "language <id>" (0x0407, or a name such as de-DE, en-US or neutral) puts
//         the texts after it, up to the next such line, in that language; texts before any
//         are neutral (0x0000).
// Writes: the entries, and an error for every fault found: a line that does not start
//         with a set number, a language line without a known language, a set number outside
//         LowestSetNumber..HighestSetNumber, a set number given twice in one language, a name
//         given to two set numbers, a reserved name (IsReservedTextName), a misspelled name,
//         a missing text, and each character of a text that has no fragment (the first
//         ListedErrorsPerLine of a line, then one error that counts the rest of that line).
//         Past ListedErrors errors, further ones are only counted. A catalog in UTF-16 is one
//         error that says so.
// Never:  stops at the first error, throws on malformed input, or takes memory in
//         proportion to the number of errors.
Catalog ParseCatalog(std::string_view content);

// One set number of a catalog, over all the languages it has a text in.
struct CatalogSet {
    int setNumber;
    std::uint64_t longest;  // the expanded length of its longest text
    std::string name;       // its symbolic name, or empty
    std::size_t nameLine;   // the line that first gives the name (0 without one)
};

// The set numbers of `catalog`'s entries, each once, in the order of their first text: what
// a header of lengths and names states, whatever the languages.
std::vector<CatalogSet> SetsOf(const Catalog& catalog);

}  // namespace quorlinde
