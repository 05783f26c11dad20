// ExpandFragments writes exactly each byte's fragment, in order, and no byte past the text.
#include "fragments/expand_fragments.h"
#include "tests/support/known_expansions.h"
#include "tests/support/reference_expansion.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorlinde {
namespace {

using testing::ReferenceExpansion;
using Bytes = std::vector<unsigned char>;

constexpr char Marker = 0x2A;
constexpr std::size_t MarkerLength = 16;

// Expands into an area of exactly the expected length followed by a run of markers, and
// checks both the text and that every marker survived.
void ExpectExpansion(const Bytes& encoded, const std::string& expected) {
    std::string area(expected.size() + MarkerLength, Marker);
    ExpandFragments(encoded.data(), static_cast<std::uint32_t>(encoded.size()), area.data());
    EXPECT_EQ(area.substr(0, expected.size()), expected);
    EXPECT_EQ(area.substr(expected.size()), std::string(MarkerLength, Marker))
        << "bytes past the text were written";
}

TEST(ExpandFragments, KnownAnswers) {
    for (const testing::KnownExpansion& known : testing::KnownExpansions()) {
        SCOPED_TRACE(known.name);
        ExpectExpansion(known.encoded, known.expected);
    }
}

TEST(ExpandFragments, WorkedExampleLeavesTheRestOfTheAreaAlone) {
    std::string area(10, Marker);
    const Bytes encoded = {0xF5, 0x5A, 0x05};
    ExpandFragments(encoded.data(), 3, area.data());
    EXPECT_EQ(area, "Testing***");
}

// The table that the reference (and every test built on it) reads is the listed one.
TEST(ExpandFragments, TheReferenceReadsTheListedTable) {
    EXPECT_EQ(ReferenceExpansion(testing::EveryByteValue()), testing::EveryByteValueExpanded);
}

// Zero bytes decide whether a stretch may be written a word at a time, so they are placed
// at every position of texts around the block sizes, alone and as a run up to the end.
TEST(ExpandFragments, EmptyFragmentsAnywhereNearTheEnd) {
    for (std::size_t size = 1; size <= 48; ++size) {
        for (std::size_t zeroAt = 0; zeroAt < size; ++zeroAt) {
            for (unsigned char filler : {0x01, 0x0B, 0x57, 0xC8}) {
                Bytes single(size, filler);
                single[zeroAt] = 0x00;
                Bytes trailing(size, filler);
                std::fill(trailing.begin() + static_cast<std::ptrdiff_t>(zeroAt), trailing.end(), 0x00);
                SCOPED_TRACE("size " + std::to_string(size) + ", zero at " + std::to_string(zeroAt));
                ExpectExpansion(single, ReferenceExpansion(single));
                ExpectExpansion(trailing, ReferenceExpansion(trailing));
            }
        }
    }
}

// Random texts of many lengths and zero densities, against the plain rule. The area is a heap
// block of exactly the expanded length, so a sanitizer build also catches a write past it.
TEST(ExpandFragments, RandomTextsMatchThePlainRule) {
    std::mt19937 random(20261214);
    for (double zeroShare : {0.0, 0.01, 0.3, 0.9}) {
        std::bernoulli_distribution isZero(zeroShare);
        std::uniform_int_distribution<int> nonZeroByte(1, 255);
        for (std::size_t size = 0; size <= 300; ++size) {
            Bytes encoded(size);
            for (unsigned char& byte : encoded) {
                byte = isZero(random) ? 0 : static_cast<unsigned char>(nonZeroByte(random));
            }
            const std::string expected = ReferenceExpansion(encoded);
            SCOPED_TRACE("size " + std::to_string(size) + ", zero share " + std::to_string(zeroShare));
            ExpectExpansion(encoded, expected);

            std::unique_ptr<char[]> exact(new char[expected.size()]);
            ExpandFragments(encoded.data(), static_cast<std::uint32_t>(size), exact.get());
            EXPECT_EQ(std::string(exact.get(), expected.size()), expected);
        }
    }
}

}  // namespace
}  // namespace quorlinde
