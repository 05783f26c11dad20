// Languages: the names a catalog may give them, and which stored language a program finds
// for a user, against the table that tests/tool/resource_languages_test.sh also checks
// against Wine's resource loader.
#include "tools/catalog/languages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorlinde {
namespace {

// Hex identifiers take the 0x prefix in either case and one to four digits, so "0x7" is 0x0007 and
// "0x10000" is refused. Common names ignore case but must be whole: "de", the prefix-less "0407"
// and "en-US " with a trailing space are all refused.
TEST(ParseLanguage, TakesIdentifiersAndCommonNames) {
    const std::pair<const char*, std::optional<LanguageId>> cases[] = {
        {"0x0407", 0x0407}, {"0X0c07", 0x0C07}, {"0x7", 0x0007},   {"0xFFFF", 0xFFFF}, {"de-DE", 0x0407},
        {"EN-us", 0x0409},  {"neutral", 0x0000}, {"0x10000", {}}, {"0x", {}},         {"de", {}},
        {"0407", {}},       {"", {}},            {"0xG1", {}},     {"en-US ", {}}};
    for (const auto& [name, language] : cases) EXPECT_EQ(ParseLanguage(name), language) << name;
    EXPECT_EQ(LanguageLineName(0x0407), "de-DE");
    // A language without a common name is written as four-digit hex, and ParseLanguage reads
    // either form back, as the round trip of 0x0C0C shows.
    EXPECT_EQ(LanguageLineName(0x0007), "0x0007");
    EXPECT_EQ(ParseLanguage(LanguageLineName(0x0C0C)), 0x0C0C);
    EXPECT_EQ(DescribeLanguage(0x0409), "0x0409 (en-US)");
}

// Splits a comma-separated list of hex identifiers such as "0x0409,0x0407". std::stoul with base
// 16 accepts the 0x prefix itself, and it throws on an item that is not a number.
std::vector<LanguageId> Languages(const std::string& list) {
    std::vector<LanguageId> languages;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) languages.push_back(static_cast<LanguageId>(std::stoul(item, nullptr, 16)));
    return languages;
}

TEST(FoundLanguage, FollowsTheLoadersOrder) {
    std::ifstream table(QUORLINDE_FIXTURES "/resource_languages.txt");
    ASSERT_TRUE(table) << "the table of languages is missing";
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        // Blank lines and lines starting with '#' are the table's comments.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string resource, stored, forEnglish, forGerman;
        // Each row has four whitespace-separated columns: the resource, its stored languages, and
        // the languages found for an English and for a German user. Only the first language of
        // each expected column is compared.
        row >> resource >> stored >> forEnglish >> forGerman;
        SCOPED_TRACE(line);
        EXPECT_EQ(FoundLanguage(Languages(stored), 0x0409), Languages(forEnglish).front());
        EXPECT_EQ(FoundLanguage(Languages(stored), 0x0407), Languages(forGerman).front());
        ++rows;
    }
    // Without this, a table with no data rows would let the test pass having checked nothing.
    EXPECT_GT(rows, 0);
}

TEST(FoundBy, SaysWhoSeesEachText) {
    EXPECT_EQ(FoundBy({0x0000, 0x0407}, 0x0000), "every user");
    // The neutral text listed first is found before the 0x0407 one, so nobody reaches the second.
    EXPECT_EQ(FoundBy({0x0000, 0x0407}, 0x0407), "no user (the neutral text comes first)");
    EXPECT_EQ(FoundBy({0x0407, 0x0409}, 0x0407), "users of 0x0407 (de-DE)");
    EXPECT_EQ(FoundBy({0x0407, 0x0409}, 0x0409),
              "users of 0x0409 (en-US), and users of every language without a text of its own");
    // 0x0007 has no sublanguage, so it serves every sublanguage of that primary language that
    // lacks its own text.
    EXPECT_EQ(FoundBy({0x0007, 0x040C}, 0x0007),
              "users of every sublanguage of 0x0007 without a text of its own, and users of every language without a "
              "text of its own");
}

}  // namespace
}  // namespace quorlinde
