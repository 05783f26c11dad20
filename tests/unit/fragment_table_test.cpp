// The fragment table holds exactly the fragments that encoded texts rely on.
#include "fragments/fragment_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace quorlinde {
namespace {

// Builds the entry from its stored length rather than its zero terminator, which lets the
// terminator test below compare the two.
std::string TextOf(std::uint32_t index) {
    return std::string(FragmentTable.texts[index], FragmentTable.lengths[index]);
}

// Characters allowed only in one-character entries: capitals and three of the four punctuation
// marks; the apostrophe may also sit inside longer fragments.
bool IsSingleCharacterOnly(char c) {
    return (c >= 'A' && c <= 'Z') || c == '-' || c == '`' || c == '.';
}

TEST(FragmentTable, LengthClassesFollowTheIndex) {
    struct LengthClass { std::uint32_t first, last, length; };
    // Five ranges that cover each index from 0 to 255 once: index 0 alone is empty, 11 through 86
    // hold three characters each.
    const LengthClass classes[] = {{0, 0, 0}, {1, 10, 4}, {11, 86, 3}, {87, 199, 2}, {200, 255, 1}};
    for (const LengthClass& lengthClass : classes) {
        for (std::uint32_t index = lengthClass.first; index <= lengthClass.last; ++index) {
            EXPECT_EQ(FragmentTable.lengths[index], lengthClass.length) << "index " << index;
        }
    }
}

TEST(FragmentTable, TextsAreZeroTerminatedAtTheirLength) {
    for (std::uint32_t index = 0; index < FragmentCount; ++index) {
        const char* text = FragmentTable.texts[index];
        EXPECT_EQ(std::strlen(text), FragmentTable.lengths[index]) << "index " << index;
        // Checks every byte after the text up to the end of the slot, not only the first
        // terminator.
        for (std::uint32_t k = FragmentTable.lengths[index]; k < FragmentSlotSize; ++k) {
            EXPECT_EQ(text[k], '\0') << "index " << index << " padding byte " << k;
        }
    }
}

TEST(FragmentTable, LengthsAddUpTo550) {
    // The classes above fix the total: 10 × 4 + 76 × 3 + 113 × 2 + 56 × 1 = 40 + 228 + 226 + 56 =
    // 550.
    std::uint32_t total = 0;
    for (std::uint32_t index = 0; index < FragmentCount; ++index) {
        total += FragmentTable.lengths[index];
    }
    EXPECT_EQ(total, 550u);
}

TEST(FragmentTable, NoTwoEntriesShareATextSoEveryIndexIsDistinct) {
    std::set<std::string> texts;
    for (std::uint32_t index = 0; index < FragmentCount; ++index) {
        EXPECT_TRUE(texts.insert(TextOf(index)).second) << "duplicate text at " << index;
    }
}

TEST(FragmentTable, UsesExactlyTheLettersAndFourPunctuationCharacters) {
    std::set<char> expected = {'-', '\'', '`', '.'};
    for (char c = 'a'; c <= 'z'; ++c) expected.insert(c);
    for (char c = 'A'; c <= 'Z'; ++c) expected.insert(c);

    std::set<char> seen;
    std::set<char> singles;
    for (std::uint32_t index = 0; index < FragmentCount; ++index) {
        const std::string text = TextOf(index);
        seen.insert(text.begin(), text.end());
        if (text.size() == 1) {
            singles.insert(text[0]);
        }
        for (char c : text) {
            if (text.size() > 1) {
                EXPECT_FALSE(IsSingleCharacterOnly(c)) << "index " << index << " holds " << c;
            }
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(singles, expected) << "every character needs a single-character entry";
    // 26 lower-case letters, 26 capitals and 4 punctuation characters make 56.
    EXPECT_EQ(seen.size(), 56u);
}

TEST(FragmentTable, SingleCharactersFollowTheirRule) {
    // Index 200 holds 0x61 and each later index the next character, so 225 holds 0x61 + 25; the
    // capitals follow from 226 in the same way.
    for (std::uint32_t index = 200; index <= 225; ++index) {
        EXPECT_EQ(TextOf(index), std::string(1, static_cast<char>(0x61 + index - 200)));
    }
    for (std::uint32_t index = 226; index <= 251; ++index) {
        EXPECT_EQ(TextOf(index), std::string(1, static_cast<char>(0x41 + index - 226)));
    }
    // The last four indexes hold the four punctuation characters, one each.
    EXPECT_EQ(TextOf(252), "\x2D");
    EXPECT_EQ(TextOf(253), "\x27");
    EXPECT_EQ(TextOf(254), "\x60");
    EXPECT_EQ(TextOf(255), "\x2E");
}

}  // namespace
}  // namespace quorlinde
