// How `quorlinde host` writes values in its reports, text and JSON alike, for every part of
// the report that states them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// `value` as 0x and at least `digits` upper-case hexadecimal digits: "0x2468ACE0".
std::string Hex(std::uint64_t value, int digits);

// A JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text);

// A token as a JSON string of eight hexadecimal digits, or null.
std::string JsonToken(const std::optional<std::uint32_t>& token);

// A JSON array of tokens.
std::string JsonTokens(const std::vector<std::uint32_t>& tokens);

}  // namespace quorlinde
