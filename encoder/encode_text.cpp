#include "encoder/encode_text.h"

#include "fragments/fragment_table.h"

#include <array>
#include <cstdint>
#include <limits>

namespace quorlinde {
namespace {

constexpr std::uint16_t NoNode = 0;  // the root is never a target, so 0 can mean "none"
constexpr std::int16_t NoFragment = -1;
constexpr std::uint8_t NoSymbol = 0xFF;
// The characters that occur in fragments: one symbol for each single-character fragment.
constexpr std::size_t SymbolCount = SingleCharacterFragmentCount;

// A trie over the fragment texts: walking it from a position of the text meets, in one pass,
// every fragment that starts there. Characters are first mapped to small symbol numbers so
// that a node is 128 bytes (a shift away from its index) and the whole trie stays in the
// fastest caches.
struct alignas(128) TrieNode {
    std::int16_t fragment = NoFragment;
    std::uint16_t next[SymbolCount] = {};
};
static_assert(SymbolCount < NoSymbol, "every symbol needs a number below NoSymbol");
static_assert(sizeof(TrieNode) == 128, "a node must stay one shift away from its index");

struct FragmentTrie {
    std::array<std::uint8_t, 256> symbolOf;
    std::vector<TrieNode> nodes;
};

FragmentTrie BuildFragmentTrie() {
    FragmentTrie trie;
    trie.symbolOf.fill(NoSymbol);
    std::uint8_t symbols = 0;
    for (std::uint32_t index = 1; index < FragmentCount; ++index) {
        if (FragmentTable.lengths[index] == 1) {
            trie.symbolOf[static_cast<unsigned char>(FragmentTable.texts[index][0])] = symbols++;
        }
    }
    trie.nodes.emplace_back();
    for (std::uint32_t index = 1; index < FragmentCount; ++index) {
        std::uint16_t node = 0;
        for (std::uint32_t k = 0; k < FragmentTable.lengths[index]; ++k) {
            const std::uint8_t symbol = trie.symbolOf[static_cast<unsigned char>(FragmentTable.texts[index][k])];
            if (trie.nodes[node].next[symbol] == NoNode) {
                trie.nodes[node].next[symbol] = static_cast<std::uint16_t>(trie.nodes.size());
                trie.nodes.emplace_back();
            }
            node = trie.nodes[node].next[symbol];
        }
        trie.nodes[node].fragment = static_cast<std::int16_t>(index);
    }
    return trie;
}

const FragmentTrie& Trie() {
    static const FragmentTrie trie = BuildFragmentTrie();
    return trie;
}

// For each byte value: bit 0 set when a fragment holds it, bit 1 when only its own
// one-character fragment does.
constexpr std::uint8_t InSomeFragment = 1;
constexpr std::uint8_t OnlyAlone = 2;

constexpr std::array<std::uint8_t, 256> BuildCharacterClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (std::uint32_t index = 1; index < FragmentCount; ++index) {
        if (FragmentTable.lengths[index] == 1) {
            classes[static_cast<unsigned char>(FragmentTable.texts[index][0])] |= InSomeFragment | OnlyAlone;
        }
    }
    for (std::uint32_t index = 1; index < FragmentCount; ++index) {
        for (std::uint32_t k = 0; FragmentTable.lengths[index] > 1 && k < FragmentTable.lengths[index]; ++k) {
            classes[static_cast<unsigned char>(FragmentTable.texts[index][k])] &= static_cast<std::uint8_t>(~OnlyAlone);
        }
    }
    return classes;
}

constexpr std::array<std::uint8_t, 256> CharacterClasses = BuildCharacterClasses();

// The working arrays of one encoding, for a text of `size` bytes. fewest[i]: the fewest bytes
// that encode text[i..]; choice[i]: the fragment to take at i; symbols[i]: the symbol of
// text[i]. Short texts, the common case, keep them on the stack. The pointers point into the
// object itself, so it is never copied.
class EncodingWorkspace {
public:
    explicit EncodingWorkspace(std::size_t size) {
        if (size > StackTextSize) {
            fewestOnHeap_.resize(size + 1);
            choiceOnHeap_.resize(size);
            symbolsOnHeap_.resize(size);
        }
        fewest = size > StackTextSize ? fewestOnHeap_.data() : fewestOnStack_;
        choice = size > StackTextSize ? choiceOnHeap_.data() : choiceOnStack_;
        symbols = size > StackTextSize ? symbolsOnHeap_.data() : symbolsOnStack_;
    }
    EncodingWorkspace(const EncodingWorkspace&) = delete;
    EncodingWorkspace& operator=(const EncodingWorkspace&) = delete;

    std::uint32_t* fewest;
    std::uint8_t* choice;
    std::uint8_t* symbols;

private:
    static constexpr std::size_t StackTextSize = 256;
    std::uint32_t fewestOnStack_[StackTextSize + 1];
    std::uint8_t choiceOnStack_[StackTextSize];
    std::uint8_t symbolsOnStack_[StackTextSize];
    std::vector<std::uint32_t> fewestOnHeap_;
    std::vector<std::uint8_t> choiceOnHeap_;
    std::vector<std::uint8_t> symbolsOnHeap_;
};

// Looks up each character's symbol once into `symbols`; a character without one is
// unencodable and goes to `unencodable`. Returns whether every character has a symbol.
bool MapToSymbols(std::string_view text, const FragmentTrie& trie, std::uint8_t* symbols,
                  std::vector<UnencodableCharacter>& unencodable) {
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        const auto c = static_cast<unsigned char>(text[offset]);
        symbols[offset] = trie.symbolOf[c];
        if (symbols[offset] == NoSymbol) {
            unencodable.push_back({offset, c});
        }
    }
    return unencodable.empty();
}

// Fills fewest[0..size] and choice[0..size) from the `symbols` of a text of `size` bytes.
// Walking from the end, a longer fragment replaces a shorter one on a tie, which gives the
// documented tie-break when the choices are followed from the start.
void ChooseFragments(const FragmentTrie& trie, const std::uint8_t* symbols, std::size_t size, std::uint32_t* fewest,
                     std::uint8_t* choice) {
    fewest[size] = 0;
    // Stores through the byte arrays may alias anything, so what the loop reads is held in
    // locals and each array is written once per position.
    const TrieNode* nodes = trie.nodes.data();
    for (std::size_t i = size; i-- > 0;) {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        std::int16_t chosen = NoFragment;
        std::uint16_t node = 0;
        const std::size_t longest = size - i < LongestFragment ? size - i : LongestFragment;
        for (std::size_t length = 1; length <= longest; ++length) {
            node = nodes[node].next[symbols[i + length - 1]];
            if (node == NoNode) {
                break;
            }
            const std::int16_t fragment = nodes[node].fragment;
            if (fragment != NoFragment && fewest[i + length] + 1 <= best) {
                best = fewest[i + length] + 1;
                chosen = fragment;
            }
        }
        fewest[i] = best;
        choice[i] = static_cast<std::uint8_t>(chosen);
    }
}

// The fragments that `choice` names, followed from the start of a text of `size` bytes, in
// `count` bytes.
std::vector<unsigned char> FollowChoices(const std::uint8_t* choice, std::size_t size, std::uint32_t count) {
    std::vector<unsigned char> encoded(count);
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; i += FragmentTable.lengths[choice[i]]) {
        encoded[written++] = choice[i];
    }
    return encoded;
}

}  // namespace

bool HasFragment(unsigned char c) { return (CharacterClasses[c] & InSomeFragment) != 0; }

bool StandsAlone(unsigned char c) { return (CharacterClasses[c] & OnlyAlone) != 0; }

EncodeResult EncodeText(std::string_view text) {
    const FragmentTrie& trie = Trie();
    EncodeResult result;
    EncodingWorkspace work(text.size());
    if (!MapToSymbols(text, trie, work.symbols, result.unencodable)) {
        return result;
    }
    ChooseFragments(trie, work.symbols, text.size(), work.fewest, work.choice);
    result.encoded = FollowChoices(work.choice, text.size(), work.fewest[0]);
    return result;
}

}  // namespace quorlinde
