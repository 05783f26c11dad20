// Every expansion path writes exactly each byte's fragment, in order, no byte outside the
// text and reads no byte past the encoded text. Each path the machine has runs the same cases
// by name; a path this machine cannot run says so and is skipped.
#include "fragments/expand_fragments.h"
#include "fragments/expansion_paths.h"
#include "tests/support/guarded_region.h"
#include "tests/support/known_expansions.h"
#include "tests/support/reference_expansion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorlinde {
namespace {

using testing::GuardedRegion;
using testing::ReferenceExpansion;
using Bytes = std::vector<unsigned char>;

constexpr char Marker = 0x2A;
constexpr std::size_t MarkerLength = 16;

// Every path of the list, by its place in it.
class EveryPath : public ::testing::TestWithParam<std::size_t> {
protected:
    const ExpansionPath& Path() const { return ExpansionPaths[GetParam()]; }

    void SetUp() override {
        if (!Path().available()) {
            GTEST_SKIP() << "the " << Path().name << " path did not run: this processor or its system lacks "
                         << Path().needs;
        }
    }

    void Expand(const unsigned char* encoded, std::size_t size, char* output) const {
        Path().expand(encoded, static_cast<std::uint32_t>(size), output);
    }

    // Expands into an area of exactly the expected length between runs of markers, and
    // checks the text and that every marker survived.
    void ExpectExpansion(const Bytes& encoded, const std::string& expected) const {
        std::string area(MarkerLength + expected.size() + MarkerLength, Marker);
        Expand(encoded.data(), encoded.size(), area.data() + MarkerLength);
        EXPECT_EQ(area.substr(MarkerLength, expected.size()), expected);
        EXPECT_EQ(area.substr(0, MarkerLength), std::string(MarkerLength, Marker)) << "bytes before the text were written";
        EXPECT_EQ(area.substr(MarkerLength + expected.size()), std::string(MarkerLength, Marker))
            << "bytes past the text were written";
    }
};

TEST_P(EveryPath, KnownAnswers) {
    for (const testing::KnownExpansion& known : testing::KnownExpansions()) {
        SCOPED_TRACE(known.name);
        ExpectExpansion(known.encoded, known.expected);
    }
}

TEST_P(EveryPath, WorkedExampleLeavesTheRestOfTheAreaAlone) {
    std::string area(10, Marker);
    const Bytes encoded = {0xF5, 0x5A, 0x05};
    Expand(encoded.data(), 3, area.data());
    EXPECT_EQ(area, "Testing***");
}

// Zero bytes decide whether a stretch may be written a word at a time, and a group's zero
// codes write nothing, so they are placed at every position of texts around every block and
// group size, alone and as a run up to the end.
TEST_P(EveryPath, EmptyFragmentsAnywhereAroundEveryBlockSize) {
    for (std::size_t size = 1; size <= 140; ++size) {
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

TEST_P(EveryPath, RandomTextsMatchThePlainRule) {
    std::mt19937 random(20261214);
    for (double zeroShare : {0.0, 0.01, 0.3, 0.9}) {
        std::bernoulli_distribution isZero(zeroShare);
        std::uniform_int_distribution<int> nonZeroByte(1, 255);
        for (std::size_t size = 0; size <= 600; ++size) {
            Bytes encoded(size);
            for (unsigned char& byte : encoded) {
                byte = isZero(random) ? 0 : static_cast<unsigned char>(nonZeroByte(random));
            }
            SCOPED_TRACE("size " + std::to_string(size) + ", zero share " + std::to_string(zeroShare));
            ExpectExpansion(encoded, ReferenceExpansion(encoded));
        }
    }
}

// The encoded text ends at a guard page, and so does an output area of exactly L bytes: a
// read past the text or a write past the area faults, whatever the path's block size.
TEST_P(EveryPath, ReadsAndWritesNothingPastTheEnds) {
    constexpr std::size_t Largest = 4096;
    const GuardedRegion input(Largest);
    const GuardedRegion output(4 * Largest);
    std::mt19937 random(99);
    for (std::size_t size = 0; size <= Largest; size += size < 300 ? 1 : 97) {
        Bytes encoded(size);
        for (unsigned char& byte : encoded) byte = static_cast<unsigned char>(random() % 8 == 0 ? 0 : random());
        const std::string expected = ReferenceExpansion(encoded);
        unsigned char* text = reinterpret_cast<unsigned char*>(input.End(size));
        if (size != 0) std::memcpy(text, encoded.data(), size);
        char* area = output.End(expected.size());
        Expand(text, size, area);
        ASSERT_EQ(std::string(area, expected.size()), expected) << "size " << size;
    }
}

// Short texts and the ends of long ones are written without a loop over bytes: whole words
// while at least four characters follow, then the last few exactly (or masked stores). Every
// length from 0 to 130 codes, with every mix of fragment lengths at its end (the last four
// codes take each length 0 to 4 in turn over a body of long, short or random fragments), is
// expanded into an area of exactly its length that ends at a guard page and starts after
// markers: a byte stored past the text faults, one stored before it shows.
TEST_P(EveryPath, EveryShortLengthAndEveryEndingAgainstAGuardPage) {
    constexpr std::size_t Longest = 130;
    constexpr unsigned char CodeOfLength[] = {0x00, 0xC8, 0x57, 0x0B, 0x01};  // 0 to 4 characters
    const GuardedRegion output(4 * Longest + MarkerLength);
    std::mt19937 random(130);
    for (std::size_t size = 0; size <= Longest; ++size) {
        unsigned endings = 1;
        for (std::size_t k = 0; k < 4 && k < size; ++k) endings *= 5;
        for (int body = 0; body < 3; ++body) {
            for (unsigned ending = 0; ending < endings; ++ending) {
                Bytes encoded(size);
                for (unsigned char& byte : encoded) {
                    byte = body == 0 ? 0x01 : body == 1 ? 0xC8 : static_cast<unsigned char>(random());
                }
                unsigned lengths = ending;
                for (std::size_t k = 0; k < 4 && k < size; ++k, lengths /= 5) {
                    encoded[size - 1 - k] = CodeOfLength[lengths % 5];
                }
                const std::string expected = ReferenceExpansion(encoded);
                char* area = output.End(expected.size());
                std::memset(area - MarkerLength, Marker, MarkerLength);
                Expand(encoded.data(), encoded.size(), area);
                ASSERT_EQ(std::string(area, expected.size()), expected) << "size " << size << ", ending " << ending;
                ASSERT_EQ(std::string(area - MarkerLength, MarkerLength), std::string(MarkerLength, Marker))
                    << "bytes before the text were written; size " << size << ", ending " << ending;
            }
        }
    }
}

// A group may store whole registers only when the next 64 codes are all non-empty: they then
// write at least 64 bytes over whatever it stored past its own text. Here the group writes
// nothing and the next 64 codes write 63 characters (one-character codes with an empty code
// at each position in turn), ending at a guard page: a store one byte too far faults.
TEST_P(EveryPath, AGroupBeforeAnEmptyCodeStoresNothingPastTheText) {
    const GuardedRegion output(256);
    for (unsigned char before : {0x00, 0x01}) {
        for (std::size_t emptyAt = 0; emptyAt < 64; ++emptyAt) {
            Bytes encoded(64, 0x00);
            encoded[0] = before;
            Bytes next(64, 0xC8);  // one character each
            next[emptyAt] = 0x00;
            encoded.insert(encoded.end(), next.begin(), next.end());
            const std::string expected = ReferenceExpansion(encoded);
            char* area = output.End(expected.size());
            Expand(encoded.data(), encoded.size(), area);
            ASSERT_EQ(std::string(area, expected.size()), expected) << "empty code at " << emptyAt;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryPath, ::testing::Range(std::size_t{0}, ExpansionPathCount),
                         [](const ::testing::TestParamInfo<std::size_t>& path) {
                             return std::string(ExpansionPaths[path.param].name);
                         });

// ExpandFragments itself, short and long texts alike, gives what the plain rule gives.
TEST(ExpandFragments, TheChosenPathMatchesThePlainRule) {
    std::mt19937 random(5);
    for (std::size_t size : {0u, 1u, 16u, 63u, 64u, 65u, 127u, 128u, 1000u, 65536u}) {
        Bytes encoded(size);
        for (unsigned char& byte : encoded) byte = static_cast<unsigned char>(random());
        const std::string expected = ReferenceExpansion(encoded);
        std::unique_ptr<char[]> exact(new char[expected.size() + 1]);
        ExpandFragments(encoded.data(), static_cast<std::uint32_t>(size), exact.get());
        EXPECT_EQ(std::string(exact.get(), expected.size()), expected) << "size " << size;
    }
    std::printf("ExpandFragments takes the %s path for long texts on this machine\n",
                ChosenExpansionPath().name);
}

// The table that the reference (and every test built on it) reads is the listed one.
TEST(ExpandFragments, TheReferenceReadsTheListedTable) {
    EXPECT_EQ(ReferenceExpansion(testing::EveryByteValue()), testing::EveryByteValueExpanded);
}

}  // namespace
}  // namespace quorlinde
