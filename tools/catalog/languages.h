// Windows language identifiers as catalogs name them, and the order in which the Windows
// resource loader picks a language for a program that asks for none, as LoadStrings does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// A Windows language identifier: primary language in the low 10 bits, sublanguage above.
using LanguageId = std::uint16_t;

// The neutral language (0x0000), which every user's lookup finds first.
inline constexpr LanguageId NeutralLanguage = 0x0000;
// English (United States), the loader's last choice before the first language stored.
inline constexpr LanguageId EnglishLanguage = 0x0409;

// The parts of an identifier, as a resource script's LANGUAGE statement gives them.
constexpr unsigned PrimaryLanguage(LanguageId language) { return language & 0x03FFu; }
constexpr unsigned Sublanguage(LanguageId language) { return language >> 10; }

// The identifier that `name` gives: "0x0407" (hexadecimal, up to 0xFFFF), or a name such as
// "de-DE", "en-US" or "neutral", in any case. Nothing for anything else.
std::optional<LanguageId> ParseLanguage(std::string_view name);

// How a catalog's language line names `language`: "de-DE" where it has a name here, else
// "0x0407". ParseLanguage gives the identifier back.
std::string LanguageLineName(LanguageId language);

// "0x0407", and " (de-DE)" after it when the identifier has a name here.
std::string DescribeLanguage(LanguageId language);

// The language of a text that a program finds, among the `stored` languages of its resource
// (ascending, not empty), for a user whose thread, user and system locales are `userLanguage`:
// the neutral text itself, then the user's language, then its primary language with the
// neutral sublanguage, then English (United States), then the first stored.
LanguageId FoundLanguage(const std::vector<LanguageId>& stored, LanguageId userLanguage);

// Whether no user ever finds the text stored in `language` among `stored`: the neutral text
// comes first for every user.
bool FoundByNoUser(const std::vector<LanguageId>& stored, LanguageId language);

// Who finds the text stored in `language` among `stored` (ascending), by FoundLanguage's
// order: "every user", "no user (...)", "users of 0x0407 (de-DE)", with ", and users of
// every language without a text of its own" for the text they fall back to.
std::string FoundBy(const std::vector<LanguageId>& stored, LanguageId language);

}  // namespace quorlinde
