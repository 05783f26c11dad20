// Property: any text whose characters all have fragments encodes, expands back to exactly
// itself, uses no empty fragment, and takes no more bytes than the simple greedy encoding;
// any other text is refused with exactly the offending characters named.
#include "encoder/checked_expansion.h"
#include "encoder/encode_text.h"
#include "fragments/fragment_table.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/greedy_encoding.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool HasFragment(unsigned char c) {
    for (unsigned index = 200; index < quorlinde::FragmentCount; ++index) {
        if (static_cast<unsigned char>(quorlinde::FragmentTable.texts[index][0]) == c) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const quorlinde::EncodeResult result = quorlinde::EncodeText(text);

    std::size_t nextUnencodable = 0;
    for (std::size_t offset = 0; offset < size; ++offset) {
        if (HasFragment(data[offset])) continue;
        FUZZ_CHECK(nextUnencodable < result.unencodable.size());
        const quorlinde::UnencodableCharacter& bad = result.unencodable[nextUnencodable++];
        FUZZ_CHECK(bad.offset == offset && bad.value == data[offset]);
    }
    FUZZ_CHECK(nextUnencodable == result.unencodable.size());
    if (!result.Succeeded()) {
        FUZZ_CHECK(result.encoded.empty());
        return 0;
    }

    std::string expanded(quorlinde::ExpandedLength(result.encoded.data(), result.encoded.size()), '\0');
    quorlinde::ExpandChecked(result.encoded.data(), result.encoded.size(), expanded.data(), expanded.size());
    FUZZ_CHECK(expanded == text);
    for (unsigned char byte : result.encoded) {
        FUZZ_CHECK(byte != 0);
    }
    FUZZ_CHECK(result.encoded.size() <= quorlinde::testing::GreedyEncodedLength(text));
    return 0;
}
