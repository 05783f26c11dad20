/*
 * Builds the tool's messages in one of two forms, chosen by a single file-wide setting, and
 * describes single characters of a text for them. CharacterAt decodes one UTF-8 sequence at an
 * offset, or falls back to the lone byte. StartsCharacter, ShowCharacter and DescribeUnencodable
 * all build on CharacterAt's result. Diagnostic, ToolMessage and ToolNote read currentFormat each
 * time they run, so SetDiagnosticsFormat affects only messages built after it. Both escaping
 * functions go through EscapeWhere and differ only in the extra predicate they pass.
 */
#include "tools/diagnostics.h"

#include <cstdio>

namespace quorlinde {
namespace {

// Shared by Diagnostic, ToolMessage and ToolNote, and changed only by SetDiagnosticsFormat.
DiagnosticsFormat currentFormat = DiagnosticsFormat::Gnu;

std::string CodeText(DiagnosticCode code) {
    char text[16];
    // Pads to four digits, so code 4 gives "QL0004" and code 200 gives "QL0200". Sixteen bytes
    // hold the prefix and any int with its sign.
    std::snprintf(text, sizeof text, "QL%04d", static_cast<int>(code));
    return text;
}

// `text` with each control character, and each byte at which `alsoEscape(text, offset)` holds,
// shown as \xNN.
template <typename Predicate>
std::string EscapeWhere(std::string_view text, Predicate alsoEscape) {
    std::string shown;
    shown.reserve(text.size());
    // The predicate gets the whole text and the offset, not just the byte, so it can look at the
    // bytes on either side.
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (IsControlCharacter(c) || alsoEscape(text, k)) {
            char escaped[8];
            // "\x" plus two hex digits plus the terminator is five bytes, which fits in eight.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += text[k];
        }
    }
    return shown;
}

}  // namespace

void SetDiagnosticsFormat(DiagnosticsFormat format) { currentFormat = format; }

std::string EscapeControlCharacters(std::string_view text) {
    return EscapeWhere(text, [](std::string_view, std::size_t) { return false; });
}

std::string CommentText(std::string_view text) {
    return EscapeWhere(text, [](std::string_view whole, std::size_t k) {
        return whole[k] == '*' && ((k > 0 && whole[k - 1] == '/') || (k + 1 < whole.size() && whole[k + 1] == '/'));
    });
}

TextCharacter CharacterAt(std::string_view text, std::size_t offset) {
    // The lead byte is read without a bounds check, so `offset` must be below text.size(). The
    // later bytes are checked against the size at the length test.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[offset + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return {lead, 1, true};
    // Lead bytes 0xC0, 0xC1 and 0xF5 up fall through to the single-byte case. Those leads could
    // only start overlong forms or values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return {lead, 1, false};
    }
    // A sequence cut off by the end of the text counts as just its lead byte, reported as not
    // UTF-8.
    if (offset + length > text.size()) return {lead, 1, false};
    for (std::size_t k = 1; k < length; ++k) {
        // A byte that is not a continuation byte ends the attempt. Only the lead is consumed, so
        // that byte is read again as a character of its own.
        if ((byte(k) & 0xC0u) != 0x80u) return {lead, 1, false};
        value = (value << 6) | (byte(k) & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no valid UTF-8.
    const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80 decodes to 0, below the three-byte minimum 0x800, so it is refused as overlong. ED
    // A0 80 decodes to 0xD800, a surrogate, and is refused too.
    if (value < lowest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return {lead, 1, false};
    return {value, length, true};
}

bool StartsCharacter(std::string_view text, std::size_t offset) {
    // ASCII, lead bytes and invalid bytes all start a character; only a continuation byte needs
    // the look back.
    if ((static_cast<unsigned char>(text[offset]) & 0xC0u) != 0x80u) return true;
    // A continuation byte starts a character only when no valid sequence covers it.
    for (std::size_t back = 1; back <= 3 && back <= offset; ++back) {
        const TextCharacter character = CharacterAt(text, offset - back);
        if (character.utf8 && character.length > back) return false;
    }
    return true;
}

std::string ShowCharacter(const TextCharacter& character) {
    char code[16];
    if (character.utf8) {
        // %04X pads to at least four digits: U+00E9, and U+1F600 with five.
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character.value));
    } else {
        std::snprintf(code, sizeof code, "byte 0x%02X", static_cast<unsigned>(character.value));
    }
    std::string description = std::string("character ") + code;
    // Printable ASCII is quoted as it is. Control characters get the code alone.
    if (character.utf8 && character.value < 0x80 && !IsControlCharacter(static_cast<unsigned char>(character.value))) {
        description += std::string(" '") + static_cast<char>(character.value) + "'";
    } else if (character.utf8 && ((character.value > 0xA0 && character.value < 0x2000 && character.value != 0xAD) ||
                                   (character.value >= 0x3000 && character.value < 0xD800))) {
        // Letters and signs are shown as themselves, in UTF-8; invisible and direction-changing
        // characters (zero-width spaces, bidirectional controls, the byte order mark) never.
        const std::uint32_t v = character.value;
        std::string shown;
        // The character is encoded back to UTF-8 from its value. For example, U+00E9 gives 0xC0|3
        // and 0x80|0x29, which is C3 A9.
        if (v < 0x800) {
            shown = {static_cast<char>(0xC0 | (v >> 6)), static_cast<char>(0x80 | (v & 0x3F))};
        } else if (v < 0x10000) {
            shown = {static_cast<char>(0xE0 | (v >> 12)), static_cast<char>(0x80 | ((v >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (v & 0x3F))};
        } else {
            shown = {static_cast<char>(0xF0 | (v >> 18)), static_cast<char>(0x80 | ((v >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((v >> 6) & 0x3F)), static_cast<char>(0x80 | (v & 0x3F))};
        }
        description += " '" + shown + "'";
    }
    return description;
}

std::string DescribeUnencodable(const TextCharacter& character) {
    const std::string description = ShowCharacter(character) + " has no fragment";
    // The utf8 checks keep a raw byte that failed to decode from being taken for a space, tab or
    // digit. Only the first matching hint is added.
    if (character.value == ' ' && character.utf8) return description + ": write '-' instead of a space";
    if (character.value == '\t' && character.utf8) return description + ": write '-' instead of a tab";
    if (character.value >= '0' && character.value <= '9' && character.utf8) return description + ": spell numbers out";
    // A byte that is no UTF-8 gets this suffix instead of a hint. A valid character without a hint
    // keeps the bare description.
    if (!character.utf8) return description + " (and is no UTF-8)";
    return description;
}

std::string_view AlphabetNote() {
    return "a text may hold the letters a-z and A-Z, '-', ''', '`' and '.' only";
}

std::string Diagnostic(std::string_view file, TextPosition position, DiagnosticCode code, std::string_view message) {
    // The MSVC form carries the code, as in "file(3,7): error QL0001: message". The GNU form
    // leaves the code out and starts with the tool's name.
    if (currentFormat == DiagnosticsFormat::Msvc) {
        return std::string(file) + "(" + std::to_string(position.line) + "," + std::to_string(position.column) +
               "): error " + CodeText(code) + ": " + std::string(message);
    }
    return "quorlinde: " + std::string(file) + ":" + std::to_string(position.line) + ":" +
           std::to_string(position.column) + ": " + std::string(message);
}

std::string ToolMessage(DiagnosticCode code, std::string_view message) {
    // Both forms name the tool. Only the MSVC form adds "error" and the code.
    if (currentFormat == DiagnosticsFormat::Msvc) return "quorlinde : error " + CodeText(code) + ": " + std::string(message);
    return "quorlinde: " + std::string(message);
}

std::string ToolNote(std::string_view message) {
    if (currentFormat == DiagnosticsFormat::Msvc) return "quorlinde : note: " + std::string(message);
    return "quorlinde: note: " + std::string(message);
}

}  // namespace quorlinde
