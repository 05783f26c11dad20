// The tool's streaming commands give, piece by piece, exactly what they give for the whole
// input at once; encode names the first characters without a fragment and counts the rest;
// inspect's offsets widen; rc names only what a script can carry.
#include "encoder/encode_text.h"
#include "tools/catalog/rc.h"
#include "tools/text/coding_commands.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorlinde {
namespace {

// Runs encode over `input` cut into pieces of the given sizes (the last piece repeats).
std::string EncodeInPieces(const std::string& input, std::size_t pieceSize, CommandResult* result = nullptr) {
    EncodeState state;
    state.inputName = "in.txt";
    std::string output;
    for (std::size_t start = 0; start < input.size(); start += pieceSize) {
        EncodeChunk(state, std::string_view(input).substr(start, pieceSize), false, output);
    }
    EncodeChunk(state, {}, true, output);
    if (result != nullptr) *result = FinishEncode(state);
    return output;
}

std::string Whole(const std::string& text) {
    const EncodeResult result = EncodeText(text);
    return std::string(result.encoded.begin(), result.encoded.end());
}

// Cuts between parts are only made after characters that every encoding takes alone, and
// only once a megabyte is waiting, so the texts here are long and the pieces vary.
TEST(EncodeChunk, PiecesEncodeExactlyAsTheWholeText) {
    std::mt19937 random(8);
    const char* words[] = {"tion", "ings", "Testing", "nation's", "-", ".", "lighthouse", "sd", "sb", "A", "`"};
    std::string text;
    while (text.size() < 3'500'000) text += words[random() % std::size(words)];
    const std::string expected = Whole(text);
    for (std::size_t pieceSize : {std::size_t{1} << 20, std::size_t{65536} + 7, std::size_t{3'500'000}}) {
        SCOPED_TRACE(pieceSize);
        CommandResult result;
        EXPECT_EQ(EncodeInPieces(text, pieceSize, &result), expected);
        EXPECT_EQ(result.status, ExitSuccess);
        EXPECT_EQ(EncodeInPieces(text + "\r\n", pieceSize), expected) << "one final line break is no text";
        EXPECT_EQ(EncodeInPieces("\xEF\xBB\xBF" + text, pieceSize), expected) << "a leading byte order mark is no text";
    }
    // A run with nowhere to cut, longer than a batch, still comes out whole.
    const std::string lowerCase(2'500'000, 'e');
    EXPECT_EQ(EncodeInPieces(lowerCase, 100'000), Whole(lowerCase));
}

TEST(EncodeChunk, ALineBreakOrMarkSplitAcrossPiecesIsRecognized) {
    EXPECT_EQ(EncodeInPieces("\xEF\xBB\xBFHi\r\n", 1), Whole("Hi"));
    EXPECT_EQ(EncodeInPieces("Hi\n", 1), Whole("Hi"));
    CommandResult result;
    EncodeInPieces("Hi\n\n", 1, &result);
    EXPECT_EQ(result.diagnostics.front(), "quorlinde: in.txt:1:3: character U+000A has no fragment");
}

TEST(EncodeChunk, NamesTheFirstUnencodableCharactersAndCountsTheRest) {
    std::string text = "Line\nHi there, 42\n";
    for (int i = 0; i < 100'000; ++i) text += "a b\n";
    CommandResult result;
    const std::string output = EncodeInPieces(text, 4096, &result);
    EXPECT_EQ(result.status, ExitFailure);
    EXPECT_TRUE(output.empty()) << "nothing is settled after an error";
    ASSERT_EQ(result.diagnostics.size(), ListedUnencodable + 2);  // and the count and the note
    EXPECT_EQ(result.diagnostics[0], "quorlinde: in.txt:1:5: character U+000A has no fragment");
    EXPECT_EQ(result.diagnostics[1], "quorlinde: in.txt:2:3: character U+0020 ' ' has no fragment: write '-' instead of a space");
    EXPECT_EQ(result.diagnostics[2], "quorlinde: in.txt:2:9: character U+002C ',' has no fragment");
    EXPECT_EQ(result.diagnostics[6], "quorlinde: in.txt:2:13: character U+000A has no fragment");
    EXPECT_EQ(result.diagnostics[7], "quorlinde: in.txt:3:2: character U+0020 ' ' has no fragment: write '-' instead of a space");
    // 7 on the first two lines, 2 on each of the 100,000 others, less one final line break.
    EXPECT_EQ(result.diagnostics[ListedUnencodable],
              "quorlinde: in.txt: " + std::to_string(7 + 2 * 100'000 - 1 - ListedUnencodable) +
                  " more characters have no fragment");
}

TEST(DecodeChunk, ExpandsAnyPieceByItselfInAReusedArea) {
    std::string area = "stale bytes that stay stale";
    EXPECT_EQ(DecodeChunk("\xF5\x5A\x05", area), "Testing");
    EXPECT_EQ(DecodeChunk("", area), "");
    EXPECT_EQ(DecodeChunk(std::string(1000, '\x01'), area).size(), 4000u);
    EXPECT_EQ(DecodeChunk("\xE5", area), "D");
}

TEST(InspectChunk, OffsetsWidenBeyondEightDigits) {
    struct Case { std::uint64_t size; int width; };
    for (const Case& known : {Case{0, 8}, Case{100'000'000, 8}, Case{100'000'001, 9}, Case{1ull << 40, 13}}) {
        EXPECT_EQ(InspectOffsetWidth(known.size), known.width) << known.size;
    }
    std::string output;
    InspectHeading(9, output);
    InspectChunk(std::string_view("\x21\x00", 2), 99'999'999, 9, output);
    InspectChunk("\xFF", 999'999'999'999, 9, output);
    EXPECT_EQ(output,
              "   offset  byte  length  fragment\n"
              " 99999999  0x21       3  \"on'\"\n"
              "100000000  0x00       0  (empty)\n"
              "999999999999  0xFF       1  \".\"\n");
}

TEST(RcCommand, NamesOnlyWhatTheScriptCanCarry) {
    for (const char* stem : {"texts", "my texts", "\xC3\x9C" "berschrift", "a.b-c"}) {
        EXPECT_TRUE(IsUsableResourceStem(stem)) << stem;
    }
    for (const char* stem : {"", "a\nb", "a\rb", "tab\there", "quote\"d", "back\\slash", "del\x7F"}) {
        EXPECT_FALSE(IsUsableResourceStem(stem)) << stem;
    }
    ResourceSet resources;
    const CommandResult result =
        RcCommand("1 Hi\n", "evil\n2 RCDATA \"secret.key\"\n.txt", "texts", resources);
    ASSERT_EQ(result.status, ExitSuccess);
    EXPECT_EQ(resources.script,
              "// Generated by quorlinde rc from evil\\x0A2 RCDATA \"secret.key\"\\x0A.txt; do not edit: change the "
              "catalog instead.\n"
              "// One RCDATA resource per text, identifier = set number + 2000, and the digest of its file.\n"
              "#pragma code_page(65001)\n"
              "LANGUAGE 0, 0\n"
              "2001 RCDATA \"texts-2001.bin\" // 0a69e207b6cd4e1c\n");
}

// Builds see the script, not the files it names: any change of a text, even one of the same
// length that leaves the header alone, must change the script.
TEST(RcCommand, TheScriptChangesWheneverATextDoes) {
    const auto scriptOf = [](const char* catalog) {
        ResourceSet resources;
        EXPECT_EQ(RcCommand(catalog, "texts.catalog", "texts", resources, "texts").status, ExitSuccess);
        return std::pair{resources.script, resources.header};
    };
    const auto [goodbye, goodbyeHeader] = scriptOf("1 Hello\n2 Goodbye.\n");
    const auto [welcome, welcomeHeader] = scriptOf("1 Hello\n2 Welcome.\n");
    EXPECT_NE(goodbye, welcome);
    EXPECT_EQ(goodbyeHeader, welcomeHeader) << "same lengths: only the script tells the build";
    EXPECT_EQ(scriptOf("1 Hello\n2 Goodbye.\n").first, goodbye) << "and the same texts give the same script";
}

// The headers of one program's catalogs are included side by side: rc refuses a catalog whose
// header would define a name that another catalog's header defines, at the line of the name
// that makes it, and a set number that another catalog holds, at both lines.
TEST(RcCommand, RefusesNamesThatAnotherCatalogsHeaderDefines) {
    const struct {
        const char* catalog;
        const char* name;
        const char* headerStem;
        OtherCatalog other;
        std::vector<std::string> expected;
    } cases[] = {
        {"1 B_HELLO: Hi\n", "a.catalog", "a", {"dir/a_b.catalog", "\n3 HELLO: Hey\n"},
         {"quorlinde: a.catalog:1:1: this name makes A_B_HELLO, which the header of dir/a_b.catalog defines too "
          "(line 2): choose another name"}},
        {"\n\n5 Hey\n", "a_b.catalog", "a_b", {"a.catalog", "1 B_TEXT_COUNT: Hi\n"},
         {"quorlinde: a.catalog:1:1: this name makes A_B_TEXT_COUNT, which the header of a_b.catalog defines too: "
          "choose another name"}},
        {"1 Hi\n", "a.catalog", "my-texts", {"my_texts.catalog", "2 Ho\n"},
         {"quorlinde: a.catalog: its header's names start with MY_TEXTS_, and so do those of my_texts.catalog: "
          "give one of the two catalogs another name"}},
        {"1 Hi\n\n\n7 Ho\n", "a.catalog", "texts", {"help.catalog", "7 Help\n"},
         {"quorlinde: a.catalog:4:1: set number 7 is also in help.catalog on line 1"}},
        {"1 HELLO: Hi\n", "a.catalog", "texts", {"help.catalog", "2 HELLO: Ho\n"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catalog);
        ResourceSet resources;
        const CommandResult result = RcCommand(c.catalog, c.name, "a", resources, c.headerStem, {c.other});
        EXPECT_EQ(result.diagnostics, c.expected);
        EXPECT_EQ(result.status, c.expected.empty() ? ExitSuccess : ExitFailure);
    }
}

// One LANGUAGE block per language, neutral first; a language's files carry it in their names;
// the header's lengths hold a set's text in any language, and it counts set numbers.
TEST(RcCommand, WritesEachLanguageInABlockOfItsOwn) {
    ResourceSet resources;
    ASSERT_EQ(RcCommand("language de-DE\n1 Willkommen.\nlanguage neutral\n1 Welcome.\n2 Bye.\nlanguage 0x0C07\n1 Servus.\n",
                        "t.catalog", "texts", resources, "texts")
                  .status,
              ExitSuccess);
    std::string lines;
    for (std::size_t start = resources.script.find("LANGUAGE"); start < resources.script.size();) {
        const std::size_t end = resources.script.find('\n', start);
        const std::string line = resources.script.substr(start, end - start);
        lines += line.substr(0, line.find(" //")) + "\n";
        start = end + 1;
    }
    EXPECT_EQ(lines,
              "LANGUAGE 0, 0\n2001 RCDATA \"texts-2001.bin\"\n2002 RCDATA \"texts-2002.bin\"\n"
              "LANGUAGE 7, 1\n2001 RCDATA \"texts-2001-0407.bin\"\n"
              "LANGUAGE 7, 3\n2001 RCDATA \"texts-2001-0C07.bin\"\n");
    ASSERT_EQ(resources.files.size(), 4u);
    EXPECT_NE(resources.header.find("#define TEXTS_TEXT_LENGTH_1 11u\n"), std::string::npos) << "Willkommen. is longest";
    EXPECT_NE(resources.header.find("#define TEXTS_TEXT_COUNT 2u\n"), std::string::npos);
    EXPECT_NE(resources.header.find("#define TEXTS_LONGEST_TEXT 11u\n"), std::string::npos);

    // A set number may be in two catalogs of a program in two languages, not in one.
    const OtherCatalog german{"de.catalog", "language de-DE\n2 Tschuess.\n"};
    EXPECT_EQ(RcCommand("1 Hi\n2 Bye.\n", "en.catalog", "en", resources, std::nullopt, {german}).status, ExitSuccess);
    EXPECT_EQ(RcCommand("language de-DE\n2 Ciao.\n", "it.catalog", "it", resources, std::nullopt, {german}).diagnostics,
              (std::vector<std::string>{"quorlinde: it.catalog:2:1: set number 2 in 0x0407 (de-DE) is also in de.catalog on line 2"}));
}

// Only the files an earlier script of rc named, and the new one does not, are stale; a
// script rc did not write names none.
TEST(StaleResourceFiles, NamesOnlyFilesTheOldScriptListedAndTheNewOneDoesNot) {
    ResourceSet resources;
    ASSERT_EQ(RcCommand("1 Hi\n", "t.catalog", "texts", resources).status, ExitSuccess);
    const std::string old = "// Generated by quorlinde rc from t.catalog; do not edit\n"
                            "2001 RCDATA \"texts-2001.bin\" // 0123\n"
                            "2002 RCDATA \"texts-2002.bin\" // 4567\n"
                            "2003 RCDATA \"../elsewhere.bin\"\n"
                            "2004 RCDATA \"C:secret.bin\"\n"
                            "// 2005 RCDATA \"commented.bin\"\n";
    EXPECT_EQ(StaleResourceFiles(old, resources), (std::vector<std::string>{"texts-2002.bin"}));
    EXPECT_TRUE(StaleResourceFiles("2002 RCDATA \"texts-2002.bin\"\n", resources).empty());
}

// Pieces are never cut inside a UTF-8 sequence: each character beyond ASCII is named once,
// with its column in characters, whatever the piece size.
TEST(EncodeChunk, ACharacterBeyondAsciiIsOneCharacterAcrossPieces) {
    std::string text(1'100'000, '.');
    text += "\xC3\xA9x\xE2\x82\xAC";
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
        SCOPED_TRACE(pieceSize);
        CommandResult result;
        EncodeInPieces(text, pieceSize, &result);
        ASSERT_EQ(result.diagnostics.size(), 3u);
        EXPECT_EQ(result.diagnostics[0], "quorlinde: in.txt:1:1100001: character U+00E9 '\xC3\xA9' has no fragment");
        EXPECT_EQ(result.diagnostics[1], "quorlinde: in.txt:1:1100003: character U+20AC has no fragment");
    }
}

}  // namespace
}  // namespace quorlinde
