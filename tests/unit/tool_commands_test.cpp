// The tool's streaming commands give, piece by piece, exactly what they give for the whole
// input at once; encode names the first characters without a fragment and counts the rest;
// inspect's offsets widen; rc names only what a script can carry.
#include "encoder/encode_text.h"
#include "tools/commands.h"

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
              "// One RCDATA resource per text, identifier = set number + 2000.\n"
              "#pragma code_page(65001)\n"
              "LANGUAGE 0, 0\n"
              "2001 RCDATA \"texts-2001.bin\"\n");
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
