#include "encoder/encode_text.h"

#include "fragments/fragment_table.h"

#include <array>
#include <cstdint>
#include <limits>

namespace quorlinde {
namespace {

constexpr std::uint16_t NoNode = 0;  // the root is never a target, so 0 can mean "none"
constexpr std::int16_t NoFragment = -1;

// A trie over the fragment texts: walking it from a position of the text meets, in one pass,
// every fragment that starts there.
struct FragmentTrie {
    std::vector<std::array<std::uint16_t, 256>> next;
    std::vector<std::int16_t> fragmentAt;
};

FragmentTrie BuildFragmentTrie() {
    FragmentTrie trie;
    trie.next.push_back({});
    trie.fragmentAt.push_back(NoFragment);
    for (std::uint32_t index = 1; index < FragmentCount; ++index) {
        std::uint16_t node = 0;
        for (std::uint32_t k = 0; k < FragmentTable.lengths[index]; ++k) {
            const auto c = static_cast<unsigned char>(FragmentTable.texts[index][k]);
            if (trie.next[node][c] == NoNode) {
                trie.next[node][c] = static_cast<std::uint16_t>(trie.next.size());
                trie.next.push_back({});
                trie.fragmentAt.push_back(NoFragment);
            }
            node = trie.next[node][c];
        }
        trie.fragmentAt[node] = static_cast<std::int16_t>(index);
    }
    return trie;
}

const FragmentTrie& Trie() {
    static const FragmentTrie trie = BuildFragmentTrie();
    return trie;
}

}  // namespace

EncodeResult EncodeText(std::string_view text) {
    const FragmentTrie& trie = Trie();
    EncodeResult result;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        const auto c = static_cast<unsigned char>(text[offset]);
        if (trie.next[0][c] == NoNode) {
            result.unencodable.push_back({offset, c});
        }
    }
    if (!result.unencodable.empty()) {
        return result;
    }

    // fewest[i]: the fewest bytes that encode text[i..]; choice[i]: the fragment to take at i.
    // Walking from the end, a longer fragment replaces a shorter one on a tie, which gives
    // the documented tie-break when the choices are followed from the start.
    const std::size_t size = text.size();
    std::vector<std::uint32_t> fewest(size + 1, 0);
    std::vector<std::uint8_t> choice(size, 0);
    for (std::size_t i = size; i-- > 0;) {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        std::uint16_t node = 0;
        for (std::size_t length = 1; length <= LongestFragment && i + length <= size; ++length) {
            node = trie.next[node][static_cast<unsigned char>(text[i + length - 1])];
            if (node == NoNode) {
                break;
            }
            const std::int16_t fragment = trie.fragmentAt[node];
            if (fragment != NoFragment && fewest[i + length] + 1 <= best) {
                best = fewest[i + length] + 1;
                choice[i] = static_cast<std::uint8_t>(fragment);
            }
        }
        fewest[i] = best;
    }

    result.encoded.reserve(fewest[0]);
    for (std::size_t i = 0; i < size; i += FragmentTable.lengths[choice[i]]) {
        result.encoded.push_back(choice[i]);
    }
    return result;
}

}  // namespace quorlinde
