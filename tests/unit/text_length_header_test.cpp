// The header of text lengths states every value right: each text's length, the longest, the
// count, and each case of QuorlindeTextLength, checked against the texts as written in the
// catalog (the length of the characters, not of anything the encoder computed).
#include "tools/catalog/catalog.h"
#include "tools/catalog/header_names.h"
#include "tools/catalog/text_length_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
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

// Every name the header defines after its prefix is either a text's name or one that no text
// may take: a name added to the header must be reserved, or a catalog could break it.
TEST(TextLengthHeader, EveryNameItUsesIsReservedOrATextsName) {
    const Catalog catalog = ParseCatalog("1 WELCOME: Welcome.\n-5 Bye.\n");
    ASSERT_FALSE(catalog.HasErrors());
    const std::string header = TextLengthHeader(catalog, "menu.catalog", "menu");
    const std::regex prefixed(R"(\bMENU_(\w+))");
    std::set<std::string> defined;
    for (std::sregex_iterator it(header.begin(), header.end(), prefixed), end; it != end; ++it) {
        defined.insert((*it)[1]);
    }
    EXPECT_EQ(defined.count("TextLength"), 1u);
    for (const std::string& name : defined) {
        EXPECT_TRUE(name == "WELCOME" || IsReservedTextName(name)) << "MENU_" << name << " is not reserved";
    }
    std::set<std::string> listed;
    for (const HeaderDefine& define : HeaderDefines(catalog, HeaderPrefix("menu"))) listed.insert(define.name);
    const std::regex definition(R"((?:#define|unsigned) (MENU_\w+))");
    for (std::sregex_iterator it(header.begin(), header.end(), definition), end; it != end; ++it) {
        EXPECT_EQ(listed.count((*it)[1]), 1u) << (*it)[1] << " is missing from HeaderDefines";
    }
    EXPECT_EQ(listed.count(HeaderGuard("MENU_")), 1u);
    EXPECT_NE(header.find("#ifndef " + HeaderGuard("MENU_") + "\n"), std::string::npos);
}

// A catalog's path appears in the header's opening comment; no path can end that comment or
// open another one inside it.
TEST(TextLengthHeader, NoPathEndsTheOpeningComment) {
    const std::string header = TextLengthHeader(ParseCatalog("1 Hi\n"), "a*/b/*c*/\n#error.catalog", "texts");
    const std::size_t close = header.find("*/");
    ASSERT_NE(close, std::string::npos);
    EXPECT_GT(header.find("/*", 2), close);
    EXPECT_GT(close, header.find("#error.catalog"));
    EXPECT_EQ(header.substr(0, header.find(';')), "/* Generated by quorlinde rc from a\\x2A/b/\\x2Ac\\x2A/\\x0A#error.catalog");
}

// Prefixes follow the header's file name; several stems may share one, which rc refuses
// between the catalogs of one program.
TEST(HeaderPrefix, IsTheStemAsACName) {
    const std::pair<const char*, const char*> cases[] = {
        {"texts", "TEXTS_"}, {"my-texts", "MY_TEXTS_"}, {"my_texts", "MY_TEXTS_"}, {"9lives", "_9LIVES_"},
        {"", "__"},          {"Quorlinde", "QUORLINDE_"}, {"caf\xC3\xA9", "CAF___"}};
    for (const auto& [stem, prefix] : cases) EXPECT_EQ(HeaderPrefix(stem), prefix) << stem;
    EXPECT_TRUE(IsPackagePrefix(HeaderPrefix("quorlinde")));
    EXPECT_TRUE(IsPackagePrefix(HeaderPrefix("quorlinde_format")));
    EXPECT_FALSE(IsPackagePrefix(HeaderPrefix("quorlindes")));
    EXPECT_EQ(CatalogHeaderStem("one/texts.en.catalog"), "texts");
    EXPECT_EQ(CatalogHeaderStem("C:\\work\\menu.catalog"), "menu");
}

}  // namespace
}  // namespace quorlinde
