// The header of text lengths states every value right: each text's length, the longest, the
// count, and each case of QuorlindeTextLength, checked against the texts as written in the
// catalog (the length of the characters, not of anything the encoder computed).
#include "tools/catalog.h"
#include "tools/text_length_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>

namespace quorlinde {
namespace {

std::map<std::string, std::string> Defines(const std::string& header) {
    std::map<std::string, std::string> defines;
    const std::regex define(R"(#define (QUORLINDE_\w+) (\d+)u)");
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        defines[(*it)[1]] = (*it)[2];
    }
    return defines;
}

std::map<int, std::string> Cases(const std::string& header) {
    std::map<int, std::string> cases;
    const std::regex onCase(R"(case (-?\d+): return (\d+)u;)");
    for (std::sregex_iterator it(header.begin(), header.end(), onCase), end; it != end; ++it) {
        cases[std::stoi((*it)[1])] = (*it)[2];
    }
    return cases;
}

TEST(TextLengthHeader, StatesEveryValueOfTheTexts) {
    // The longest text sits in the middle, beside texts one shorter and one longer than
    // others, so that an off-by-one in any value shows.
    const Catalog catalog = ParseCatalog("1 Hi\n-1999 a\n7 Information-and-nationalities\n8 Informations\n"
                                         "63535 Don't.\n9 Information-and-nationalitie\n");
    ASSERT_FALSE(catalog.HasErrors());
    const std::string header = TextLengthHeader(catalog, "texts.catalog", "texts");
    const std::map<std::string, std::string> defines = Defines(header);
    const std::map<int, std::string> cases = Cases(header);

    std::size_t longest = 0;
    for (const CatalogEntry& entry : catalog.entries) {
        SCOPED_TRACE(entry.text);
        const std::string length = std::to_string(entry.text.size());
        const std::string name = "QUORLINDE_TEXT_LENGTH_" + (entry.setNumber < 0 ? "MINUS_" + std::to_string(-entry.setNumber)
                                                                                  : std::to_string(entry.setNumber));
        ASSERT_EQ(defines.count(name), 1u);
        EXPECT_EQ(defines.at(name), length);
        ASSERT_EQ(cases.count(entry.setNumber), 1u);
        EXPECT_EQ(cases.at(entry.setNumber), length);
        longest = std::max(longest, entry.text.size());
    }
    EXPECT_EQ(defines.at("QUORLINDE_LONGEST_TEXT"), std::to_string(longest));
    EXPECT_EQ(defines.at("QUORLINDE_TEXT_COUNT"), std::to_string(catalog.entries.size()));
    EXPECT_EQ(cases.size(), catalog.entries.size());
    EXPECT_EQ(defines.size(), catalog.entries.size() + 2);
    EXPECT_NE(header.find("default: return 0u;"), std::string::npos);
}

// Every name carries the catalog's prefix, and each named text's set number is defined.
TEST(TextLengthHeader, PrefixesEveryNameAndDefinesTheTextsNames) {
    const Catalog catalog = ParseCatalog("1 WELCOME: Welcome.\n-5 BYE: Bye.\n7 Plain\n");
    ASSERT_FALSE(catalog.HasErrors());
    const std::string header = TextLengthHeader(catalog, "help.catalog", "help");
    for (const char* line : {"#define HELP_TEXT_COUNT 3u", "#define HELP_LONGEST_TEXT 8u", "#define HELP_TEXT_LENGTH_1 8u",
                             "#define HELP_TEXT_LENGTH_MINUS_5 4u", "#define HELP_WELCOME 1", "#define HELP_BYE (-5)",
                             "static QUORLINDE_TEXTS_INLINE unsigned HELP_TextLength(int setNumber)",
                             "#elif QUORLINDE_LONGEST_TEXT < 8u", "#ifndef QUORLINDE_TEXT_LENGTH_FUNCTION"}) {
        EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line;
    }
}

TEST(TextLengthHeader, AnEmptyCatalogHasNoTexts) {
    const std::map<std::string, std::string> defines = Defines(TextLengthHeader(ParseCatalog("# none\n"), "c", "c"));
    EXPECT_EQ(defines.at("QUORLINDE_LONGEST_TEXT"), "0");
    EXPECT_EQ(defines.at("QUORLINDE_TEXT_COUNT"), "0");
}

}  // namespace
}  // namespace quorlinde
