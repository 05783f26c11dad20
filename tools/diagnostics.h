// How the tool names things in its messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlinde {

// "character 0x20 ' ' has no fragment", with the character shown only when printable.
std::string DescribeUnencodable(unsigned char value);

// A 1-based line and column (in bytes) of a text.
struct TextPosition {
    std::uint64_t line;
    std::uint64_t column;
};

// "quorlinde: FILE:LINE:COLUMN: message"
std::string Diagnostic(std::string_view file, TextPosition position, std::string_view message);

}  // namespace quorlinde
