// Known answers of the expansion rule: encoded bytes and the exact text they expand to.
#pragma once

#include <string>
#include <vector>

namespace quorlinde::testing {

struct KnownExpansion {
    const char* name;
    std::vector<unsigned char> encoded;
    std::string expected;
};

// The 256 byte values in ascending order.
inline std::vector<unsigned char> EveryByteValue() {
    std::vector<unsigned char> bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<unsigned char>(value));
    return bytes;
}

// Their expansion, written out from the format's listing: it pins every entry of the table
// in place, so that two swapped fragments change this answer even where round trips and
// references that read the same table cannot tell.
inline constexpr const char EveryByteValueExpanded[] =
    "tionatioer'son'stingnessmentingsions'scoingionatitioe'sterersn's"
    "essentr'satet's'ssscoer'y'sistesttin'scneson'ons'spstrmencontori"
    "esinerestedsteicaperveralisinallantratlintrastiityntestaereblede"
    "rticlesouslitrinsrendeanderiive'sbdislattesnti'sasse'sm'sdnceera"
    "intngsscapro'serinestionstattereenssnganedralerilialorntisarsesc"
    "deneioitcospicrolasirstansdishcametreaeltosallunndhemaetilvenily"
    "chpee'iesmasecnaloacouncolmicen'usurtsgeiathhoomr'prhaemsoabsdsb"
    "hiblctpoulpaadameertsuciost'otckslmogroosrapepabcdefghijklmnopqr"
    "stuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-'`.";
static_assert(sizeof EveryByteValueExpanded - 1 == 550, "the 256 fragments add up to 550 characters");

inline const std::vector<KnownExpansion>& KnownExpansions() {
    static const std::vector<KnownExpansion> cases = {
        {"empty text", {}, ""},
        {"empty fragments only", {0x00, 0x00}, ""},
        {"first four-character entry", {0x01}, "tion"},
        {"last four-character entry", {0x0A}, "\x27\x73\x63\x6F"},
        {"first three-character entry", {0x0B}, "ing"},
        {"last three-character entry", {0x56}, "pro"},
        {"first two-character entry", {0x57}, "'s"},
        {"last two-character entry", {0xC7}, "ep"},
        {"lower-case a", {0xC8}, "a"},
        {"lower-case z", {0xE1}, "z"},
        {"upper-case A", {0xE2}, "A"},
        {"upper-case Z", {0xFB}, "Z"},
        {"full stop", {0xFF}, "\x2E"},
        {"punctuation", {0xFF, 0xFE, 0xFD, 0xFC}, "\x2E\x60\x27\x2D"},
        {"Testing", {0xF5, 0x5A, 0x05}, "Testing"},
        {"empty fragment inside", {0xF5, 0x5A, 0x00, 0x05}, "Testing"},
        {"Don't.", {0xE5, 0x21, 0xDB, 0xFF}, "\x44\x6F\x6E\x27\x74\x2E"},
        {"four characters per byte", {0x01, 0x01, 0x01}, "tiontiontion"},
        {"empty fragment at the end", {0xC8, 0x00}, "a"},
        {"every byte value in order", EveryByteValue(), EveryByteValueExpanded},
    };
    return cases;
}

}  // namespace quorlinde::testing
