// How the tool names things in its messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlinde {

// "character 0x20 ' ' has no fragment", with the character shown only when printable.
std::string DescribeUnencodable(unsigned char value);

// The 1-based line and column of byte `offset` of `text`.
struct TextPosition {
    std::size_t line;
    std::size_t column;
};
TextPosition PositionOf(std::string_view text, std::size_t offset);

// "quorlinde: FILE:LINE:COLUMN: message"
std::string Diagnostic(std::string_view file, TextPosition position, std::string_view message);

}  // namespace quorlinde
