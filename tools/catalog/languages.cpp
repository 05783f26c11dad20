/*
 * Maps catalog language names and hexadecimal identifiers to LanguageId values and back, and
 * explains which users a stored text reaches. ParseLanguage reads what LanguageLineName writes,
 * and DescribeLanguage adds the table's name to the hexadecimal form for messages. FoundLanguage
 * picks by an order of preference (neutral, the user's language, its primary language, English,
 * then the first stored), and FoundByNoUser and FoundBy put that same order into words.
 */
#include "tools/catalog/languages.h"

#include <algorithm>
#include <cstdio>

namespace quorlinde {
namespace {

struct NamedLanguage {
    std::string_view name;
    LanguageId language;
};

// The names a catalog may use besides the identifiers: the languages most programs ship.
constexpr NamedLanguage NamedLanguages[] = {
    {"neutral", 0x0000}, {"ar-SA", 0x0401}, {"bg-BG", 0x0402}, {"ca-ES", 0x0403}, {"zh-TW", 0x0404},
    {"cs-CZ", 0x0405},   {"da-DK", 0x0406}, {"de-DE", 0x0407}, {"el-GR", 0x0408}, {"en-US", 0x0409},
    {"es-ES", 0x0C0A},   {"fi-FI", 0x040B}, {"fr-FR", 0x040C}, {"he-IL", 0x040D}, {"hu-HU", 0x040E},
    {"is-IS", 0x040F},   {"it-IT", 0x0410}, {"ja-JP", 0x0411}, {"ko-KR", 0x0412}, {"nl-NL", 0x0413},
    {"nb-NO", 0x0414},   {"pl-PL", 0x0415}, {"pt-BR", 0x0416}, {"ro-RO", 0x0418}, {"ru-RU", 0x0419},
    {"hr-HR", 0x041A},   {"sk-SK", 0x041B}, {"sv-SE", 0x041D}, {"th-TH", 0x041E}, {"tr-TR", 0x041F},
    {"uk-UA", 0x0422},   {"sl-SI", 0x0424}, {"et-EE", 0x0425}, {"lv-LV", 0x0426}, {"lt-LT", 0x0427},
    {"vi-VN", 0x042A},   {"hi-IN", 0x0439}, {"zh-CN", 0x0804}, {"de-CH", 0x0807}, {"en-GB", 0x0809},
    {"es-MX", 0x080A},   {"fr-BE", 0x080C}, {"it-CH", 0x0810}, {"nl-BE", 0x0813}, {"pt-PT", 0x0816},
    {"sr-Latn-RS", 0x241A}, {"de-AT", 0x0C07}, {"en-AU", 0x0C09}, {"fr-CA", 0x0C0C}, {"en-CA", 0x1009},
    {"fr-CH", 0x100C},   {"en-IE", 0x1809}, {"en-NZ", 0x1409}, {"en-IN", 0x4009},
};

// Folds only ASCII letters, so "DE-de" matches "de-DE", while any other byte must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Returns the first table entry with that identifier, or nullopt for an identifier the table
// lacks.
std::optional<std::string_view> NameOf(LanguageId language) {
    for (const NamedLanguage& named : NamedLanguages) {
        if (named.language == language) return named.name;
    }
    return std::nullopt;
}

std::string HexOf(LanguageId language) {
    char hex[16];
    // Gives at least four hexadecimal digits: 0x0407 gives "0x0407" and 9 gives "0x0009".
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(language));
    return hex;
}

bool HasNeutralSublanguage(LanguageId language) { return Sublanguage(language) == 0; }

}  // namespace

std::optional<LanguageId> ParseLanguage(std::string_view name) {
    for (const NamedLanguage& named : NamedLanguages) {
        if (SameIgnoringCase(named.name, name)) return named.language;
    }
    // Once no name matches, only "0x" or "0X" followed by one to four hexadecimal digits is taken,
    // so "0x407" gives 0x0407 and the value never passes 0xFFFF.
    if (name.size() < 3 || name.size() > 6 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X')) return std::nullopt;
    unsigned value = 0;
    for (const char c : name.substr(2)) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<LanguageId>(value);
}

std::string LanguageLineName(LanguageId language) {
    const std::optional<std::string_view> name = NameOf(language);
    // The result reads back through ParseLanguage, so it can be written on a language line.
    return name ? std::string(*name) : HexOf(language);
}

std::string DescribeLanguage(LanguageId language) {
    const std::optional<std::string_view> name = NameOf(language);
    // 0x0407 gives "0x0407 (de-DE)"; neutral, and identifiers without a name, give the hexadecimal
    // form alone.
    return HexOf(language) + (name && language != NeutralLanguage ? " (" + std::string(*name) + ")" : "");
}

LanguageId FoundLanguage(const std::vector<LanguageId>& stored, LanguageId userLanguage) {
    const LanguageId order[] = {NeutralLanguage, userLanguage, static_cast<LanguageId>(PrimaryLanguage(userLanguage)),
                                EnglishLanguage};
    for (const LanguageId wanted : order) {
        if (std::find(stored.begin(), stored.end(), wanted) != stored.end()) return wanted;
    }
    // Reached only when none of the four is stored, so `stored` must hold at least one language.
    return stored.front();
}

bool FoundByNoUser(const std::vector<LanguageId>& stored, LanguageId language) {
    // FoundLanguage never chooses a non-neutral text stored beside a neutral one, because it tries
    // neutral first.
    return language != NeutralLanguage && std::find(stored.begin(), stored.end(), NeutralLanguage) != stored.end();
}

std::string FoundBy(const std::vector<LanguageId>& stored, LanguageId language) {
    if (language == NeutralLanguage) return "every user";
    if (FoundByNoUser(stored, language)) return "no user (the neutral text comes first)";
    // A user whose language has no text of its own: English, else the first stored.
    const bool englishStored = std::find(stored.begin(), stored.end(), EnglishLanguage) != stored.end();
    const LanguageId fallback = englishStored ? EnglishLanguage : stored.front();
    // With sublanguage 0, the text is described as serving every sublanguage that lacks a text of
    // its own.
    std::string who = HasNeutralSublanguage(language)
                          ? "users of every sublanguage of " + DescribeLanguage(language) + " without a text of its own"
                          : "users of " + DescribeLanguage(language);
    // The fallback text also reaches users of any language without a text, as in FoundLanguage's
    // last two steps.
    if (language == fallback) who += ", and users of every language without a text of its own";
    return who;
}

}  // namespace quorlinde
