// How the tool names things in its messages.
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

// "character 0x20 ' ' has no fragment", with the character shown only when printable ASCII.
std::string DescribeUnencodable(unsigned char value);

// A 1-based line and column (in bytes) of a text.
struct TextPosition {
    std::uint64_t line;
    std::uint64_t column;
};

// "quorlinde: FILE:LINE:COLUMN: message"
std::string Diagnostic(std::string_view file, TextPosition position, std::string_view message);

}  // namespace quorlinde
