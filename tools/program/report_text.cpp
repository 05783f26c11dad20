/*
 * Formats values for host reports: hexadecimal numbers, JSON strings, and tokens as text lists or
 * JSON arrays, plus words quoted as a command line shows them. JsonToken and JsonTokens are built
 * from Hex and JsonString, so text and JSON reports show a token in the same form.
 */
#include "tools/program/report_text.h"

#include "tools/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quorlinde {

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    // Hex(0x1000, 8) gives "0x00001000"; snprintf truncates to the 24-byte buffer rather than
    // overrunning it.
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += character;
        }
    }
    return quoted + "\"";
}

std::string JsonToken(const std::optional<std::uint32_t>& token) {
    return token ? JsonString(Hex(*token, 8)) : "null";
}

std::string JsonTokens(const std::vector<std::uint32_t>& tokens) {
    std::string json = "[";
    // The separator goes only before the second and later tokens, so an empty list gives "[]".
    for (std::size_t i = 0; i < tokens.size(); ++i) json += (i == 0 ? "" : ", ") + JsonToken(tokens[i]);
    return json + "]";
}

std::string ShellWord(std::string_view word) {
    // An empty word is never plain, so it prints as "".
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./:\\+=,@").find(c) != std::string_view::npos;
    });
    return plain ? std::string(word) : "\"" + EscapeControlCharacters(word) + "\"";
}

std::string TokenList(const std::vector<std::uint32_t>& tokens) {
    std::string listed;
    for (const std::uint32_t token : tokens) listed += (listed.empty() ? "" : ", ") + Hex(token, 8);
    return listed;
}

}  // namespace quorlinde
