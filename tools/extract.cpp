/*
 * Reads the encoded text resources back out of a parsed program image and writes them as a
 * catalog. ExtractTexts keeps the raw-data resources whose identifiers fall in the package's
 * range, expands each one, and sorts them by set number, then by LanguagePreference.
 * ExtractedCatalog depends on that order. It writes the first entry of each set as a catalog line
 * and every other entry as a comment.
 */
#include "tools/extract.h"

#include "encoder/checked_expansion.h"
#include "include/quorlinde_format.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde {
namespace {

std::string LanguageName(std::uint32_t language) {
    char hex[16];
    // Four hex digits, zero-padded: language 1033 shows as "0x0409".
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(language));
    return hex;
}

}  // namespace

std::uint64_t LanguagePreference(std::uint32_t language) {
    switch (language) {
        case 0x0000: return 0;
        case 0x0400: return 1;
        case 0x0800: return 2;
        case 0x0409: return 3;
        // The four named languages take ranks 0 to 3. Any other language ranks at 4 plus its
        // identifier, so those come after the four and in identifier order. The 64-bit result
        // cannot overflow for any 32-bit identifier.
        default: return 4 + std::uint64_t{language};
    }
}

std::vector<ExtractedText> ExtractTexts(const pe::PeFile& image) {
    std::vector<ExtractedText> texts;
    for (const pe::Resource& resource : image.resources) {
        if (resource.type != pe::RawDataType || resource.identifier < QUORLINDE_LOWEST_RESOURCE_ID ||
            resource.identifier > QUORLINDE_HIGHEST_RESOURCE_ID) {
            continue;
        }
        const auto* encoded = reinterpret_cast<const unsigned char*>(resource.bytes.data());
        ExtractedText text;
        // For example, an identifier one above the base gives set 1.
        text.setNumber = static_cast<int>(resource.identifier) - QUORLINDE_STRING_SET_BASE;
        text.resourceIdentifier = resource.identifier;
        text.language = resource.language;
        text.encodedSize = resource.bytes.size();
        // The buffer is sized from ExpandedLength first, and the expansion then fills exactly that
        // much.
        text.text.resize(static_cast<std::size_t>(ExpandedLength(encoded, resource.bytes.size())));
        ExpandChecked(encoded, resource.bytes.size(), text.text.data(), text.text.size());
        texts.push_back(std::move(text));
    }
    // Entries with the same set and the same rank keep the order in which the image listed them.
    std::stable_sort(texts.begin(), texts.end(), [](const ExtractedText& a, const ExtractedText& b) {
        if (a.setNumber != b.setNumber) return a.setNumber < b.setNumber;
        return LanguagePreference(a.language) < LanguagePreference(b.language);
    });
    return texts;
}

std::string ExtractedCatalog(const std::vector<ExtractedText>& texts, std::string_view fileName) {
    std::string catalog = "# Texts extracted by quorlinde extract from " + EscapeControlCharacters(fileName) +
                          ".\n# Of several languages of one text, the line holds the one a language-neutral "
                          "program finds first\n# (neutral, then 0x0400, 0x0800, then 0x0409, then the lowest); "
                          "the others are comments.\n";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ExtractedText& text = texts[i];
        // Because the list is sorted, the first entry of a set is the one whose set number differs
        // from the entry before it.
        const bool first = i == 0 || texts[i - 1].setNumber != text.setNumber;
        const std::string number = std::to_string(text.setNumber);
        // An empty first entry becomes a comment. The entries after it are not first either, so
        // they become comments too. For example, set 3 with an empty neutral text and a 0x0409
        // text "hello" gets two comment lines and no catalog line at all.
        if (first && !text.text.empty()) {
            catalog += number + " " + text.text + "\n";
        } else if (text.text.empty()) {
            catalog += "# " + number + " (language " + LanguageName(text.language) + ", resource " +
                       std::to_string(text.resourceIdentifier) + ", " + std::to_string(text.encodedSize) +
                       " bytes) expands to nothing\n";
        } else {
            catalog += "# " + number + " (language " + LanguageName(text.language) + ") " + text.text + "\n";
        }
    }
    return catalog;
}

}  // namespace quorlinde
