/*
 * Reads the text resources back out of a parsed PE image and turns them into a catalog.
 * ExtractTexts keeps the resources that IsTextResource accepts, expands each one with ExpandedText
 * and orders them by set number, then by language. LanguagesOfSet walks one set's run in that
 * order. ExtractedCatalog regroups the texts by language into catalog lines.
 */
#include "tools/program/extract.h"

#include "encoder/checked_expansion.h"
#include "include/quorlinde_format.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde {

bool IsTextResource(std::uint32_t type, std::uint32_t identifier) {
    return type == pe::RawDataType && identifier >= QUORLINDE_LOWEST_RESOURCE_ID &&
           identifier <= QUORLINDE_HIGHEST_RESOURCE_ID;
}

std::string ExpandedText(std::string_view encoded) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(encoded.data());
    // The expanded length is found first so that the string is sized exactly, and ExpandChecked
    // then fills it in place.
    std::string text(static_cast<std::size_t>(ExpandedLength(bytes, encoded.size())), '\0');
    ExpandChecked(bytes, encoded.size(), text.data(), text.size());
    return text;
}

std::vector<ExtractedText> ExtractTexts(const pe::PeFile& image) {
    std::vector<ExtractedText> texts;
    for (const pe::Resource& resource : image.resources) {
        if (!IsTextResource(resource.type, resource.identifier)) continue;
        ExtractedText text;
        // The set number is the resource identifier minus QUORLINDE_STRING_SET_BASE.
        text.setNumber = static_cast<int>(resource.identifier) - QUORLINDE_STRING_SET_BASE;
        text.resourceIdentifier = resource.identifier;
        text.language = static_cast<LanguageId>(resource.language);
        text.encodedSize = resource.bytes.size();
        text.text = ExpandedText(resource.bytes);
        texts.push_back(std::move(text));
    }
    // A stable sort, so two texts of one set in one language (a damaged file) stay in the order
    // the image lists them.
    std::stable_sort(texts.begin(), texts.end(), [](const ExtractedText& a, const ExtractedText& b) {
        return a.setNumber != b.setNumber ? a.setNumber < b.setNumber : a.language < b.language;
    });
    return texts;
}

std::vector<LanguageId> LanguagesOfSet(const std::vector<ExtractedText>& texts, std::size_t first, std::size_t& end) {
    std::vector<LanguageId> languages;
    // Needs `texts` sorted by set, so that a set forms one run. If `first` is at or past the end,
    // the loop reads nothing, returns no languages and leaves `end` equal to `first`.
    for (end = first; end < texts.size() && texts[end].setNumber == texts[first].setNumber; ++end) {
        languages.push_back(texts[end].language);
    }
    return languages;
}

std::string ExtractedCatalog(const std::vector<ExtractedText>& texts, std::string_view fileName) {
    std::string catalog = "# Texts extracted by quorlinde extract from " + EscapeControlCharacters(fileName) +
                          ".\n# Every language of every text; which one a program shows a user, "
                          "'quorlinde host' says.\n";
    std::vector<const ExtractedText*> byLanguage;
    for (const ExtractedText& text : texts) byLanguage.push_back(&text);
    // The re-sort is by language alone but stable, so each language's texts keep ExtractTexts'
    // set-number order, and a repeated set number sits right after its first occurrence.
    std::stable_sort(byLanguage.begin(), byLanguage.end(),
                     [](const ExtractedText* a, const ExtractedText* b) { return a->language < b->language; });
    for (std::size_t i = 0; i < byLanguage.size(); ++i) {
        const ExtractedText& text = *byLanguage[i];
        // The first group gets a language line unless it is NeutralLanguage; every later change of
        // language gets one.
        const bool newLanguage = i == 0 ? text.language != NeutralLanguage : byLanguage[i - 1]->language != text.language;
        if (newLanguage) catalog += "\nlanguage " + LanguageLineName(text.language) + "\n";
        const std::string number = std::to_string(text.setNumber);
        // A damaged file may hold one text twice in one language; a catalog line cannot.
        const bool again = i > 0 && byLanguage[i - 1]->language == text.language &&
                           byLanguage[i - 1]->setNumber == text.setNumber;
        if (again) {
            catalog += "# " + number + " (resource " + std::to_string(text.resourceIdentifier) +
                       " again, in the same language) " + text.text + "\n";
        } else if (text.text.empty()) {
            catalog += "# " + number + " (resource " + std::to_string(text.resourceIdentifier) + ", " +
                       std::to_string(text.encodedSize) + " bytes) expands to nothing\n";
        } else {
            catalog += number + " " + text.text + "\n";
        }
    }
    return catalog;
}

}  // namespace quorlinde
