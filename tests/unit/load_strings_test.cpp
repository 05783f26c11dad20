// LoadStrings checks the token and the identifier before touching the platform, makes the
// four resource calls in order with the right arguments, and writes the buffer only with an
// expanded text.
#include "library/load_strings.h"
#include "tests/support/reference_expansion.h"
#include "tests/unit/fake_module.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace quorlinde {
namespace {

using namespace quorlinde::testing;
using Bytes = std::vector<unsigned char>;

// 10 is the RT_RCDATA resource type, which LoadStrings asks FindResourceA for. Resources of
// OtherType must never be found.
constexpr std::uintptr_t RawDataType = 10;
constexpr std::uintptr_t OtherType = 6;
// Three stored bytes whose expansion is the seven letters the tests compare against.
const Bytes Testing = {0xF5, 0x5A, 0x05};
// The buffer is filled with marker characters, so any character still a marker after a call shows
// exactly where the write stopped.
const std::string Untouched(32, '\x2A');

class LoadStringsTest : public ::testing::Test {
protected:
    // The fake module's resources, recorded calls and failure step are shared state, so each test
    // starts from an empty module.
    void SetUp() override { ResetFakeModule(); }

    // Calls LoadStrings on the fake module into a buffer of markers and returns the buffer.
    std::string Load(int setNumber, DWORD token = AcceptedCallerToken, std::string buffer = Untouched) {
        // The buffer is a by-value copy, so each call works on its own markers and the caller's
        // string is unchanged.
        LoadStrings(FakeModuleHandle(), setNumber, buffer.data(), token);
        return buffer;
    }

    // The four calls that an accepted call on resource number `index` makes, in order.
    static std::vector<PlatformCall> AcceptedCalls(std::uintptr_t identifier, std::size_t index) {
        // PlatformCall records every argument as an integer, so the handle is converted to compare
        // with what was recorded.
        const auto module = reinterpret_cast<std::uintptr_t>(FakeModuleHandle());
        // In these tests index 0 is the only resource added since the last reset. LoadResource and
        // SizeofResource get the FindResourceA handle, and LockResource gets the loaded one.
        return {
            {"FindResourceA", {module, identifier, RawDataType}},
            {"LoadResource", {module, FoundHandleOf(index)}},
            {"LockResource", {LoadedHandleOf(index)}},
            {"SizeofResource", {module, FoundHandleOf(index)}},
        };
    }
};

TEST_F(LoadStringsTest, ExpandsTheResourceWithFourCallsInOrder) {
    // The identifier is StringSetBase plus the set number: 2000 + 7 = 2007.
    AddFakeResource(RawDataType, 2007, Testing);
    // Only the first seven markers are replaced. No terminator follows the text.
    EXPECT_EQ(Load(7), "Testing" + Untouched.substr(7));
    EXPECT_EQ(RecordedPlatformCalls(), AcceptedCalls(2007, 0));
}

// AcceptedCallerToken and AcceptedCallerToken + 1 both work, so the low bit of the token is not
// compared. Neighbours on either side, zero, and a flipped top bit are all refused.
TEST_F(LoadStringsTest, TheTwoAcceptedTokensGiveTheSameTextAndTheirNeighboursNothing) {
    AddFakeResource(RawDataType, 2000, Testing);
    EXPECT_EQ(Load(0, AcceptedCallerToken), "Testing" + Untouched.substr(7));
    EXPECT_EQ(Load(0, AcceptedCallerToken + 1), "Testing" + Untouched.substr(7));
    // Reset clears the recorded calls, so the check below sees only what the refused tokens
    // caused.
    ResetFakeModule();
    AddFakeResource(RawDataType, 2000, Testing);
    for (DWORD refused : {AcceptedCallerToken - 1, AcceptedCallerToken + 2, DWORD{0},
                          AcceptedCallerToken ^ 0x80000000u}) {
        EXPECT_EQ(Load(0, refused), Untouched) << "token " << refused;
    }
    EXPECT_TRUE(RecordedPlatformCalls().empty()) << "a refused token reached the platform";
}

TEST_F(LoadStringsTest, IdentifiersAtTheEdgesOfTheRange) {
    // Each one-byte resource expands to a different first letter, so the result shows which
    // resource was read.
    AddFakeResource(RawDataType, 1, {0xC8});
    AddFakeResource(RawDataType, 2000, {0xC9});
    AddFakeResource(RawDataType, 65535, {0xCA});
    // -1999 + 2000 = 1, the lowest identifier. 63535 + 2000 = 65535 is the highest.
    EXPECT_EQ(Load(-1999)[0], 'a');
    EXPECT_EQ(Load(0)[0], 'b');
    EXPECT_EQ(Load(63535)[0], 'c');
    // Each accepted load records four calls, so calls 0, 4 and 8 are the three FindResourceA
    // calls. Their second argument is the identifier.
    const std::vector<std::uintptr_t> identifiers = {RecordedPlatformCalls()[0].arguments[1],
                                                     RecordedPlatformCalls()[4].arguments[1],
                                                     RecordedPlatformCalls()[8].arguments[1]};
    EXPECT_EQ(identifiers, (std::vector<std::uintptr_t>{1, 2000, 65535}));
}

// Passed on, an identifier above 16 bits would reach the platform as the address of a name.
TEST_F(LoadStringsTest, IdentifiersOutsideTheRangeAreRefusedBeforeAnyCall) {
    // A resource really exists at 65536, so only the range check can explain why set 63536 gets
    // nothing. -2000 and -2001 would give identifiers 0 and -1, and INT_MAX - 1999 would overflow
    // an int when 2000 is added.
    AddFakeResource(RawDataType, 2000 + 63536, Testing);
    for (int setNumber : {63536, -2000, -2001, INT_MAX, INT_MIN, INT_MIN + 1999, INT_MAX - 1999}) {
        EXPECT_EQ(Load(setNumber), Untouched) << "set number " << setNumber;
    }
    EXPECT_TRUE(RecordedPlatformCalls().empty());
}

TEST_F(LoadStringsTest, AFailureAtAnyStepLeavesTheBufferAndStopsTheCalls) {
    // callsMade counts the failing call too: a step that fails is recorded, and nothing after it
    // is called.
    struct FailureCase { ResourceStep step; std::size_t callsMade; };
    for (const FailureCase& failure : {FailureCase{ResourceStep::FindResource, 1},
                                       FailureCase{ResourceStep::LoadResource, 2},
                                       FailureCase{ResourceStep::LockResource, 3},
                                       FailureCase{ResourceStep::SizeofResource, 4}}) {
        // Each step is tested on a fresh module, so the recorded calls and the failure setting of
        // one step cannot reach the next.
        ResetFakeModule();
        AddFakeResource(RawDataType, 2003, Testing);
        FailFakeModuleAt(failure.step);
        EXPECT_EQ(Load(3), Untouched);
        const std::vector<PlatformCall> expected = AcceptedCalls(2003, 0);
        EXPECT_EQ(RecordedPlatformCalls(),
                  std::vector<PlatformCall>(expected.begin(), expected.begin() +
                                                                  static_cast<std::ptrdiff_t>(failure.callsMade)));
    }
}

TEST_F(LoadStringsTest, MissingWrongTypeEmptyAndAllZeroResourcesWriteNothing) {
    // Set 1's resource has the wrong type, set 2's is empty, set 3's is all zero, and set 4 has no
    // resource at all.
    AddFakeResource(OtherType, 2001, Testing);
    AddFakeResource(RawDataType, 2002, {});
    AddFakeResource(RawDataType, 2003, {0x00, 0x00, 0x00});
    for (int setNumber : {1, 2, 3, 4}) {
        EXPECT_EQ(Load(setNumber), Untouched) << "set number " << setNumber;
    }
    // Another module holds none of these.
    std::string buffer = Untouched;
    // The fake holds nothing for this handle. The last recorded call also shows the handle reaches
    // the platform unchanged.
    LoadStrings(reinterpret_cast<HMODULE>(std::uintptr_t{0x20000000}), 3, buffer.data(), AcceptedCallerToken);
    EXPECT_EQ(buffer, Untouched);
    EXPECT_EQ(RecordedPlatformCalls().back().arguments[0], std::uintptr_t{0x20000000})
        << "the module was not passed on unchanged";
}

TEST_F(LoadStringsTest, WritesExactlyTheTextAndNoTerminator) {
    // Eight bytes at four characters each make 8 × 4 = 32 characters. If the reference expansion
    // is not that long, the ASSERT stops the test before the buffer checks.
    const Bytes longest(8, 0x01);
    AddFakeResource(RawDataType, 2001, longest);
    const std::string expected = ReferenceExpansion(longest);
    ASSERT_EQ(expected.size(), 32u);
    // With 33 zero bytes, byte 33 stays zero only because LoadStrings writes none of its own. With
    // 40 '#', the last eight stay.
    EXPECT_EQ(Load(1, AcceptedCallerToken, std::string(33, '\0')), expected + '\0');
    EXPECT_EQ(Load(1, AcceptedCallerToken, std::string(40, '#')), expected + std::string(8, '#'));
}

TEST_F(LoadStringsTest, ASecondShorterTextOverwritesOnlyTheStart) {
    AddFakeResource(RawDataType, 2001, Testing);
    AddFakeResource(RawDataType, 2002, {0xE2, 0xCB});  // "Ad"
    // Load(1) writes "Testing", and loading it again must leave the buffer as it was.
    std::string buffer = Load(1);
    EXPECT_EQ(Load(1, AcceptedCallerToken, buffer), buffer) << "a repeated call changed the text";
    // The two-letter text replaces only "Te", leaving "sting" from the earlier text.
    EXPECT_EQ(Load(2, AcceptedCallerToken, buffer), "Adsting" + Untouched.substr(7));
}

// The format's constants are the documented ones; every part of the system reads them from
// one header, so a change there would change every stored text's address.
TEST(FormatConstants, AreTheDocumentedValues) {
    // Set numbers are identifiers minus StringSetBase, so the lowest set is 1 - 2000 = -1999 and
    // the highest is 65535 - 2000 = 63535.
    EXPECT_EQ(StringSetBase, 2000u);
    EXPECT_EQ(LowestResourceIdentifier, 1u);
    EXPECT_EQ(HighestResourceIdentifier, 65535u);
    EXPECT_EQ(QUORLINDE_LOWEST_SET_NUMBER, -1999);
    EXPECT_EQ(QUORLINDE_HIGHEST_SET_NUMBER, 63535);
    EXPECT_EQ(QUORLINDE_MAX_CHARACTERS_PER_BYTE, 4);
    EXPECT_EQ(QUORLINDE_FORMAT_VERSION, 1);
}

}  // namespace
}  // namespace quorlinde
