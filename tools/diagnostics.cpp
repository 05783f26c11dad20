#include "tools/diagnostics.h"

#include <cstdio>

namespace quorlinde {

std::string DescribeUnencodable(unsigned char value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", value);
    std::string description = std::string("character ") + hex;
    if (!IsControlCharacter(value) && value < 0x80) {
        description += std::string(" '") + static_cast<char>(value) + "'";
    }
    return description + " has no fragment";
}

std::string EscapeControlCharacters(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (IsControlCharacter(c)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += character;
        }
    }
    return shown;
}

std::string Diagnostic(std::string_view file, TextPosition position, std::string_view message) {
    return "quorlinde: " + std::string(file) + ":" + std::to_string(position.line) + ":" +
           std::to_string(position.column) + ": " + std::string(message);
}

}  // namespace quorlinde
