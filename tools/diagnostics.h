// How the tool names things in its messages, and the two forms its messages take: the GNU
// form ("quorlinde: FILE:LINE:COLUMN: message") and, for Visual Studio's Error List, the MSVC
// form ("FILE(LINE,COLUMN): error QL0001: message").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlinde {

// An ASCII control character (0x00-0x1F or 0x7F): never shown as it is, since it could
// start a line or hide the rest of one.
constexpr bool IsControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

// `text` with each control character shown as \xNN: how names appear in messages and in
// generated comments, so that no name can start a line of its own.
std::string EscapeControlCharacters(std::string_view text);

// `text` as it may stand inside a generated comment, C or resource script: control
// characters, and a '*' beside a '/' (which would close or open a comment), as \xNN.
std::string CommentText(std::string_view text);

// Every message's number in the MSVC form; stable, so build logs can be searched for them.
enum class DiagnosticCode {
    UnencodableCharacter = 1,
    ExpectedSetNumber = 2,
    SetNumberOutOfRange = 3,
    DuplicateSetNumber = 4,
    MissingText = 5,
    Utf16Catalog = 6,
    MoreErrors = 7,
    BadName = 8,
    SetNumberInAnotherCatalog = 9,
    BadLanguage = 10,
    FileFailure = 100,
    OutOfMemory = 101,
    InternalError = 102,
    BadUsage = 200,
};

enum class DiagnosticsFormat { Gnu, Msvc };

// The form every later message takes; GNU until set. Set once, from the command line.
void SetDiagnosticsFormat(DiagnosticsFormat format);

// One character of `text` at byte `offset`: a whole UTF-8 sequence when one starts there,
// else the single byte. `length` is how many bytes it takes.
struct TextCharacter {
    std::uint32_t value;  // the code point, or the byte when it is no valid UTF-8
    std::size_t length;
    bool utf8;            // a valid sequence (ASCII included)
};
TextCharacter CharacterAt(std::string_view text, std::size_t offset);

// Whether the byte at `offset` is where a character starts (not a UTF-8 continuation byte
// of a valid sequence): columns count such places.
bool StartsCharacter(std::string_view text, std::size_t offset);

// "character U+00E9 'é'": the character's code, and the character itself when printable.
std::string ShowCharacter(const TextCharacter& character);

// "character U+00E9 'é' has no fragment", with the character shown when printable, and a
// hint for the ones users write most: a space or a tab (write '-'), a digit.
std::string DescribeUnencodable(const TextCharacter& character);

// What a text may hold, for the note after errors of unencodable characters.
std::string_view AlphabetNote();

// A 1-based line and column (in characters) of a text.
struct TextPosition {
    std::uint64_t line;
    std::uint64_t column;
};

// A message about a place in a file, in the current form.
std::string Diagnostic(std::string_view file, TextPosition position, DiagnosticCode code, std::string_view message);

// A message about no particular place ("FILE: message" or just "message"), in the current form.
std::string ToolMessage(DiagnosticCode code, std::string_view message);

// A note that follows errors ("quorlinde: note: message"), in the current form.
std::string ToolNote(std::string_view message);

}  // namespace quorlinde
