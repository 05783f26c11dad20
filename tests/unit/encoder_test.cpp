// EncodeText finds an encoding of the fewest bytes whose expansion is exactly the text, picks
// the same one every time, and names every character it cannot encode.
#include "encoder/checked_expansion.h"
#include "encoder/encode_text.h"
#include "fragments/fragment_table.h"
#include "tests/support/greedy_encoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quorlinde {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* WordList = "/usr/share/dict/american-english";

std::string Expand(const Bytes& encoded) {
    std::string text(ExpandedLength(encoded.data(), encoded.size()), '\0');
    const CheckedExpansion result = ExpandChecked(encoded.data(), encoded.size(), text.data(), text.size());
    EXPECT_EQ(result.status, ExpandStatus::Expanded);
    return text;
}

// The fewest fragments that spell `text` from `position`, by trying every fragment at every
// step: no table, no trie, no memory of earlier answers.
std::size_t BruteForceFewest(const std::string& text, std::size_t position = 0) {
    if (position == text.size()) return 0;
    std::size_t fewest = SIZE_MAX;
    for (unsigned index = 1; index < FragmentCount; ++index) {
        const std::size_t length = FragmentTable.lengths[index];
        if (text.compare(position, length, FragmentTable.texts[index], length) == 0 &&
            position + length <= text.size()) {
            const std::size_t rest = BruteForceFewest(text, position + length);
            if (rest != SIZE_MAX) fewest = std::min(fewest, rest + 1);
        }
    }
    return fewest;
}

TEST(EncodeText, BeatsLongestMatchWhereLongestMatchIsNotShortest) {
    for (const char* word : {"bangs", "brings", "acidity", "angst's", "casings", "bearings"}) {
        const EncodeResult result = EncodeText(word);
        ASSERT_TRUE(result.Succeeded()) << word;
        EXPECT_EQ(Expand(result.encoded), word);
        EXPECT_EQ(result.encoded.size(), BruteForceFewest(word)) << word;
        EXPECT_LT(result.encoded.size(), testing::GreedyEncodedLength(word)) << word;
    }
}

TEST(EncodeText, TiesGoToTheLongestFragmentFirst) {
    // "Testing" in three bytes: T+est+ing and T+es+ting both; the longer first step wins.
    EXPECT_EQ(EncodeText("Testing").encoded, (Bytes{0xF5, 0x1D, 0x0B}));
    EXPECT_EQ(EncodeText("Don't.").encoded, (Bytes{0xE5, 0x21, 0xDB, 0xFF}));
    EXPECT_EQ(EncodeText("tiontiontion").encoded, (Bytes{0x01, 0x01, 0x01}));
    EXPECT_TRUE(EncodeText("").encoded.empty());
    EXPECT_TRUE(EncodeText("").Succeeded());
}

TEST(EncodeText, NamesEveryCharacterWithoutAFragment) {
    const std::string text = std::string("it's 9,\n") + '\0' + "x\x80\xFF";
    const EncodeResult result = EncodeText(text);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_TRUE(result.encoded.empty());
    std::vector<std::pair<std::size_t, unsigned>> found;
    for (const UnencodableCharacter& bad : result.unencodable) found.emplace_back(bad.offset, bad.value);
    const std::vector<std::pair<std::size_t, unsigned>> expected = {
        {4, 0x20}, {5, 0x39}, {6, 0x2C}, {7, 0x0A}, {8, 0x00}, {10, 0x80}, {11, 0xFF}};
    EXPECT_EQ(found, expected);
}

// Every encodable word of an English word list comes back unchanged, and short words are
// encoded in exactly as few bytes as an exhaustive search finds.
TEST(EncodeText, RoundTripsAnEnglishWordListInTheFewestBytes) {
    std::ifstream words(WordList);
    ASSERT_TRUE(words) << WordList << " is missing: install the Debian package wamerican";
    std::size_t encoded = 0;
    std::size_t unencodable = 0;
    for (std::string word; std::getline(words, word);) {
        const EncodeResult result = EncodeText(word);
        if (!result.Succeeded()) {
            ++unencodable;
            continue;
        }
        ++encoded;
        ASSERT_EQ(Expand(result.encoded), word);
        ASSERT_LE(result.encoded.size(), testing::GreedyEncodedLength(word)) << word;
        if (word.size() <= 8) {
            ASSERT_EQ(result.encoded.size(), BruteForceFewest(word)) << word;
        }
    }
    EXPECT_GT(encoded, 90000u);
    EXPECT_GT(unencodable, 0u) << "the list holds accented words, which have no fragments";
}

// The encoder keeps short texts' working arrays on the stack and moves to the heap above 256
// characters: texts on both sides of that line, and far beyond it, come back exactly. Under
// the sanitizers a write one element past either kind of scratch fails here.
TEST(EncodeText, RoundTripsTextsAroundItsScratchSizes) {
    const std::string pattern = "Testing-the-nation's-lighthouses.";
    for (std::size_t size : {1u, 2u, 3u, 4u, 5u, 254u, 255u, 256u, 257u, 258u, 1000u, 100000u}) {
        std::string text;
        while (text.size() < size) text += pattern;
        text.resize(size);
        const EncodeResult result = EncodeText(text);
        ASSERT_TRUE(result.Succeeded()) << size;
        EXPECT_EQ(Expand(result.encoded), text) << size;
        EXPECT_LE(result.encoded.size(), testing::GreedyEncodedLength(text)) << size;
        if (size <= 8) {
            EXPECT_EQ(result.encoded.size(), BruteForceFewest(text)) << size;
        }
    }
}

TEST(CheckedExpansion, ReportsTheLengthAndWritesNothingWhenTheTextDoesNotFit) {
    const Bytes encoded = {0xF5, 0x5A, 0x05, 0x00};
    EXPECT_EQ(ExpandedLength(encoded.data(), encoded.size()), 7u);
    std::string area(7, '*');
    CheckedExpansion result = ExpandChecked(encoded.data(), encoded.size(), area.data(), 6);
    EXPECT_EQ(result.status, ExpandStatus::OutputTooSmall);
    EXPECT_EQ(result.length, 7u);
    EXPECT_EQ(area, "*******");
    result = ExpandChecked(encoded.data(), encoded.size(), area.data(), 7);
    EXPECT_EQ(result.status, ExpandStatus::Expanded);
    EXPECT_EQ(result.length, 7u);
    EXPECT_EQ(area, "Testing");
}

}  // namespace
}  // namespace quorlinde
