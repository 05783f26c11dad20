// The image checksum: the values Windows computes for files built here (MapFileAndCheckSumA,
// under Wine, gave each expected value below), small sums worked by hand, where the CheckSum
// field lies, and that only a checksum that is set gets recomputed.
#include "pe/pe_checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace quorlinde::pe;

void Put32(std::string& file, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) file[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

// A file of `size` bytes that Windows takes for a PE32+ image: "MZ", the PE signature at
// `signatureAt`, the optional header's magic, and `stated` in its CheckSum field; every other
// byte is fill(its offset).
std::string Image(std::size_t size, const std::function<unsigned(std::size_t)>& fill, std::uint32_t stated,
                  std::uint32_t signatureAt = 0x80) {
    std::string file(size, '\0');
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<char>(fill(i) & 0xFF);
    file.replace(0, 2, "MZ");
    Put32(file, 0x3C, signatureAt);
    file.replace(signatureAt, 4, std::string("PE\0\0", 4));
    file[signatureAt + 24] = 0x0B;
    file[signatureAt + 25] = 0x02;
    Put32(file, signatureAt + 88, stated);
    return file;
}

unsigned Mixed(std::size_t i) { return static_cast<unsigned>(i * 131 + 7); }
unsigned Ones(std::size_t) { return 0xFF; }

TEST(ImageChecksum, IsWhatWindowsComputes) {
    struct Case {
        const char* what;
        std::string file;
        std::uint32_t expected;
    } const cases[] = {
        // A stated checksum is no part of the sum, whatever it holds.
        {"mixed bytes", Image(4096, Mixed, 0x12345678), 0x00010F98},
        {"an odd length: the last byte a word of its own", Image(4097, Mixed, 0x12345678), 0x00010FA0},
        {"every byte 0xFF: a carry out of every word", Image(4096, Ones, 0xFFFFFFFF), 0x0000B228},
        {"every byte 0xFF, odd length", Image(4095, Ones, 0xFFFFFFFF), 0x0000B326},
        // The field straddles words: its four bytes are zero, not the words they fall in.
        {"the field at an odd offset", Image(4096, Mixed, 0, 0x81), 0x00002368},
    };
    for (const Case& c : cases) {
        const std::optional<std::size_t> offset = ChecksumOffset(c.file);
        ASSERT_TRUE(offset.has_value()) << c.what;
        EXPECT_EQ(ImageChecksum(c.file, *offset), c.expected) << c.what;
    }
}

TEST(ImageChecksum, IsTheStandardSum) {
    // Words summed with the carry folded back in, an odd last byte a word of its own, the
    // checksum field counted as zero, plus the length.
    EXPECT_EQ(ImageChecksum(std::string("\x01\x02\x03", 3), 100), 0x0204u + 3);
    EXPECT_EQ(ImageChecksum(std::string("\xFF\xFF\x02\x00", 4), 100), 0x0002u + 4);
    EXPECT_EQ(ImageChecksum(std::string("\x01\x00\xAA\xBB\xCC\xDD\x02\x00", 8), 2), 0x0003u + 8);
}

TEST(ImageChecksum, FieldIsWhereTheHeadersSay) {
    EXPECT_EQ(ChecksumOffset(Image(4096, Mixed, 0)), std::optional<std::size_t>(0x80 + 88));
    EXPECT_EQ(ChecksumOffset(Image(4096, Mixed, 0, 0x200)), std::optional<std::size_t>(0x200 + 88));
    // Headers that do not reach the field: nowhere.
    EXPECT_EQ(ChecksumOffset(Image(4096, Mixed, 0).substr(0, 0x80 + 91)), std::nullopt);
    EXPECT_EQ(ChecksumOffset(std::string("MZ")), std::nullopt);
}

TEST(ImageChecksum, OnlyASetChecksumIsRecomputed) {
    std::string set = Image(4096, Mixed, 0x12345678);
    EXPECT_TRUE(UpdateChecksumIfSet(set));
    EXPECT_EQ(set, Image(4096, Mixed, 0x00010F98));

    const std::string unset = Image(4096, Mixed, 0);
    std::string copy = unset;
    EXPECT_FALSE(UpdateChecksumIfSet(copy));
    EXPECT_EQ(copy, unset);

    std::string cut = Image(4096, Mixed, 0x12345678).substr(0, 0x80 + 91);
    const std::string before = cut;
    EXPECT_FALSE(UpdateChecksumIfSet(cut));
    EXPECT_EQ(cut, before);
}

}  // namespace
