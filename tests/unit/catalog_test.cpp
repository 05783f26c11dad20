// ParseCatalog reads every text of a catalog and reports every fault of it in one pass, each
// with its line and column.
#include "tools/catalog/catalog.h"

#include <gtest/gtest.h>

namespace quorlinde {
namespace {

std::vector<std::string> Describe(const Catalog& catalog) {
    std::vector<std::string> errors;
    for (const CatalogError& error : catalog.errors) {
        errors.push_back(std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message);
    }
    return errors;
}

TEST(ParseCatalog, ReadsTextsCommentsAndBlankLines) {
    const Catalog catalog = ParseCatalog(
        "# greetings\n"
        "\n"
        "1 Hello\r\n"
        "  -1999\tDon't.  \n"
        "   # indented comment\n"
        "63535 Z");
    EXPECT_TRUE(catalog.errors.empty()) << ::testing::PrintToString(Describe(catalog));
    ASSERT_EQ(catalog.entries.size(), 3u);
    EXPECT_EQ(catalog.entries[0].setNumber, 1);
    EXPECT_EQ(catalog.entries[0].text, "Hello");
    EXPECT_EQ(catalog.entries[0].line, 3u);
    EXPECT_EQ(catalog.entries[1].setNumber, -1999);
    EXPECT_EQ(catalog.entries[1].text, "Don't.");
    EXPECT_EQ(catalog.entries[1].encoded, (std::vector<unsigned char>{0xE5, 0x21, 0xDB, 0xFF}));
    EXPECT_EQ(catalog.entries[2].setNumber, 63535);
}

TEST(ParseCatalog, SkipsALeadingByteOrderMarkOnly) {
    const Catalog catalog = ParseCatalog("\xEF\xBB\xBF" "1 Hello\n2 \xEF\xBB\xBF");
    ASSERT_EQ(catalog.entries.size(), 1u);
    EXPECT_EQ(catalog.entries[0].text, "Hello");
    // Elsewhere it is one character (not shown: it is invisible).
    EXPECT_EQ(Describe(catalog), (std::vector<std::string>{"2:3: character U+FEFF has no fragment"}));
}

TEST(ParseCatalog, ReportsEveryErrorWithItsPlace) {
    const Catalog catalog = ParseCatalog(
        "1 Hello\n"
        "1 Again\n"
        "63536 Tooth\n"
        "-2000 Gone\n"
        "99999999999999999999 Huge\n"
        "2\n"
        "3 Hi there, 4u\n"
        "hello\n"
        "4x fine\n");
    EXPECT_EQ(Describe(catalog),
              (std::vector<std::string>{
                  "2:1: duplicate set number 1 (first on line 1)",
                  "3:1: set number 63536 gives resource identifier outside 1 to 65535 (set numbers run from -1999 to 63535)",
                  "4:1: set number -2000 gives resource identifier outside 1 to 65535 (set numbers run from -1999 to 63535)",
                  "5:1: set number 99999999999999999999 gives resource identifier outside 1 to 65535 (set numbers run from -1999 to 63535)",
                  "6:2: set number 2 has no text",
                  "7:5: character U+0020 ' ' has no fragment: write '-' instead of a space",
                  "7:11: character U+002C ',' has no fragment",
                  "7:12: character U+0020 ' ' has no fragment: write '-' instead of a space",
                  "7:13: character U+0034 '4' has no fragment: spell numbers out",
                  "8:1: expected a set number at the start of the line",
                  "9:2: put a blank between the set number 4 and the text",
              }));
    ASSERT_EQ(catalog.entries.size(), 1u);
    EXPECT_EQ(catalog.entries[0].text, "Hello");
}

// Duplicates are the same number, however it is written.
TEST(ParseCatalog, ADuplicateIsTheSameNumberWrittenAnyWay) {
    const Catalog catalog = ParseCatalog("7 Seven\n07 Again\n+7 Thrice\n-0 Zero\n0 Nought\n");
    EXPECT_EQ(Describe(catalog), (std::vector<std::string>{"2:1: duplicate set number 7 (first on line 1)",
                                                           "3:1: duplicate set number 7 (first on line 1)",
                                                           "5:1: duplicate set number 0 (first on line 4)"}));
    ASSERT_EQ(catalog.entries.size(), 2u);
}

// A character beyond ASCII is one character, by its code point, and columns count characters;
// bytes that are no UTF-8 are named as bytes.
TEST(ParseCatalog, NamesCharactersBeyondAsciiWhole) {
    EXPECT_EQ(Describe(ParseCatalog("1 Caf\xC3\xA9-na\xC3\xAFve\n2 x\xFFy\n3 a\xE2\x80\xAE" "b\n")),
              (std::vector<std::string>{"1:6: character U+00E9 '\xC3\xA9' has no fragment",
                                        "1:10: character U+00EF '\xC3\xAF' has no fragment",
                                        "2:4: character byte 0xFF has no fragment (and is no UTF-8)",
                                        "3:4: character U+202E has no fragment"}));
}

// A text may carry a symbolic name: a C identifier with a colon right after it. No text holds
// a colon, so a catalog without names reads as before; names are checked like set numbers.
TEST(ParseCatalog, ReadsSymbolicNames) {
    const Catalog catalog = ParseCatalog("1 WELCOME: Welcome.\n2 Plain\n-3 _bye2:   Bye.\n4 A:\n");
    ASSERT_EQ(catalog.entries.size(), 3u);
    EXPECT_EQ(catalog.entries[0].name, "WELCOME");
    EXPECT_EQ(catalog.entries[0].text, "Welcome.");
    EXPECT_EQ(catalog.entries[1].name, "");
    EXPECT_EQ(catalog.entries[2].name, "_bye2");
    EXPECT_EQ(catalog.entries[2].text, "Bye.");
    EXPECT_EQ(Describe(catalog), (std::vector<std::string>{"4:5: set number 4 has no text"}))
        << "a name needs a text after it";
    EXPECT_EQ(Describe(ParseCatalog("1 A: One.\n2 A: Two.\n3 LONGEST_TEXT: Three.\n4 TEXT_LENGTH_1: Four.\n5 Hi: there\n"
                                    "6 TextLength: Six.\n7 TEXT_COUNT: Seven.\n")),
              (std::vector<std::string>{"2:3: duplicate name A (first on line 1)",
                                        "3:3: the name LONGEST_TEXT is reserved for the header",
                                        "4:3: the name TEXT_LENGTH_1 is reserved for the header",
                                        "6:3: the name TextLength is reserved for the header",
                                        "7:3: the name TEXT_COUNT is reserved for the header"}));
}

// No text holds a ':', so words before one were meant as a name: the error says what a name
// may be, at the place that breaks the rule, and the text after the ':' is still checked.
TEST(ParseCatalog, AColonAfterWordsThatAreNoNameSaysWhatANameMayBe) {
    const std::string rule = "name: a name (before ':') holds letters, digits and '_', as in '1 WELCOME: Welcome.'";
    const struct {
        const char* line;
        std::vector<std::string> errors;
    } cases[] = {
        {"1 WELCOME : Welcome.", {"1:10: write ':' right after the name, with no blank before it, as in '1 WELCOME: Welcome.'"}},
        {"1 MY-NAME: x", {"1:5: character U+002D '-' cannot be in a " + rule}},
        {"1 9LIVES: Hi", {"1:3: a name (before ':') cannot start with a digit: it holds letters, digits and '_', as in "
                          "'1 WELCOME: Welcome.'"}},
        {"1 CAF\xC3\x89: Hi", {"1:6: character U+00C9 '\xC3\x89' cannot be in a " + rule}},
        {"1 : Hi", {"1:3: ':' needs a name right before it, as in '1 WELCOME: Welcome.'"}},
        {"1 Don't: go on", {"1:6: character U+0027 ''' cannot be in a " + rule,
                            "1:12: character U+0020 ' ' has no fragment: write '-' instead of a space"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Catalog catalog = ParseCatalog(c.line);
        EXPECT_EQ(Describe(catalog), c.errors);
        EXPECT_TRUE(catalog.entries.empty());
    }
}

// A tab gets the hint a space gets; a line may end in "\r" alone, as older editors write.
TEST(ParseCatalog, TabsAndLinesEndingInCarriageReturns) {
    EXPECT_EQ(Describe(ParseCatalog("1 Two\twords\n")),
              (std::vector<std::string>{"1:6: character U+0009 has no fragment: write '-' instead of a tab"}));
    const Catalog catalog = ParseCatalog("1 One\r2 Two\r\r\n3 Three\r");
    EXPECT_TRUE(catalog.errors.empty()) << ::testing::PrintToString(Describe(catalog));
    ASSERT_EQ(catalog.entries.size(), 3u);
    EXPECT_EQ(catalog.entries[1].text, "Two");
    EXPECT_EQ(catalog.entries[2].line, 4u);
}

// A language line puts the texts after it in that language; a set number is unique within
// a language, and errors about a text in a language name it.
TEST(ParseCatalog, LanguageLinesGiveTheirTextsALanguage) {
    const Catalog catalog = ParseCatalog("1 WELCOME: Welcome.\n2 Bye.\nlanguage de-DE\n1 WELCOME: Willkommen.\n"
                                         "  language   0x0C07  \n1 Servus.\nlanguage neutral\n3 Three.\n");
    EXPECT_TRUE(catalog.errors.empty()) << ::testing::PrintToString(Describe(catalog));
    ASSERT_EQ(catalog.entries.size(), 5u);
    const std::pair<int, LanguageId> expected[] = {{1, 0x0000}, {2, 0x0000}, {1, 0x0407}, {1, 0x0C07}, {3, 0x0000}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(catalog.entries[i].setNumber, expected[i].first) << i;
        EXPECT_EQ(catalog.entries[i].language, expected[i].second) << i;
    }
    EXPECT_EQ(Describe(ParseCatalog("language de-DE\n1 Eins.\n1 Again.\nlanguage\nlanguage klingon\nlanguage 0x10000\n"
                                    "2 A: Zwei.\n3 A: Drei.\nlanguage en-US\n2 B: Two.\n")),
              (std::vector<std::string>{
                  "3:1: duplicate set number 1 in 0x0407 (de-DE) (first on line 2)",
                  "4:9: a language line needs a language: give a Windows language identifier such as 0x0407, or a name "
                  "such as de-DE, en-US or neutral",
                  "5:10: unknown language 'klingon': give a Windows language identifier such as 0x0407, or a name such "
                  "as de-DE, en-US or neutral",
                  "6:10: unknown language '0x10000': give a Windows language identifier such as 0x0407, or a name such "
                  "as de-DE, en-US or neutral",
                  "8:3: duplicate name A (first on line 7)",
                  "10:3: set number 2 is named A already (line 7): a set has one name in every language",
              }));
}

}  // namespace
}  // namespace quorlinde
