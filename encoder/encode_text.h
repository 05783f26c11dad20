// Turning text into its shortest encoded form. Host side only: never linked into the DLL.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorlinde {

// A character that no fragment holds (a space, a digit, a comma, a control character or any
// byte of 0x80 or above), and where it stands in the text.
struct UnencodableCharacter {
    std::size_t offset;
    unsigned char value;
};

struct EncodeResult {
    std::vector<unsigned char> encoded;             // empty when any character is unencodable
    std::vector<UnencodableCharacter> unencodable;  // every offending character, in order
    bool Succeeded() const { return unencodable.empty(); }
};

// Whether some fragment holds `c`: only texts made of such characters can be encoded.
bool HasFragment(unsigned char c);

// Whether `c` occurs in no fragment but its own one-character one (the capitals, '-', '`'
// and '.'). Every encoding takes such a character by itself, so the parts of a text before
// and after it are encoded independently: encoding them one by one and joining the bytes
// gives exactly EncodeText of the whole.
bool StandsAlone(unsigned char c);

// Encodes `text` in the fewest bytes whose expansion is exactly `text`.
//
// Reads:  `text`, any bytes.
// Writes: the result only. Where several shortest encodings exist, the one chosen takes, at
//         each step from the start, the longest fragment that still leads to a shortest
//         encoding; so the same text always gives the same bytes. Byte 0 (the empty
//         fragment) is never used.
// Never:  returns a partial encoding: any character without a fragment makes the result
//         list all such characters and hold no bytes.
EncodeResult EncodeText(std::string_view text);

}  // namespace quorlinde
