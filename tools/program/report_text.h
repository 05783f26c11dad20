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

// Tokens as a report lists them: "0x2468ACE0, 0x00001000".
std::string TokenList(const std::vector<std::uint32_t>& tokens);

// A JSON array of tokens.
std::string JsonTokens(const std::vector<std::uint32_t>& tokens);

// `word` as a command line a report prints shows it: as it is when it holds only letters,
// digits and "-_./:\\+=,@", else in double quotes (control characters shown escaped).
std::string ShellWord(std::string_view word);

}  // namespace quorlinde
