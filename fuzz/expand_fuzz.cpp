// Property: every expansion path this machine has, and ExpandFragments itself, writes
// exactly the plain reference expansion, and nothing before or after it. The output area
// ends exactly where the text ends, against a page that cannot be written, so any write past
// the text faults; the bytes just before it must keep their marker. The input is libFuzzer's
// own heap copy, so a read past it is caught too.
#include "fragments/expand_fragments.h"
#include "fragments/expansion_paths.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/guarded_region.h"
#include "tests/support/reference_expansion.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t MaxInput = 1 << 16;
constexpr std::size_t MarkerLength = 64;
constexpr char Marker = 0x2A;

// The output area's end, against a page that may not be touched.
char* GuardedAreaEnd() {
    static const quorlinde::testing::GuardedRegion region(4 * MaxInput + MarkerLength);
    return region.End(0);
}

// Asked once: reading the processor's identification is slow in a virtual machine.
const std::vector<const quorlinde::ExpansionPath*>& AvailablePaths() {
    static const std::vector<const quorlinde::ExpansionPath*> paths = [] {
        std::vector<const quorlinde::ExpansionPath*> available;
        for (const quorlinde::ExpansionPath& path : quorlinde::ExpansionPaths) {
            if (path.available()) {
                available.push_back(&path);
            } else {
                std::fprintf(stderr, "expand fuzz: the %s path did not run: this machine lacks %s\n", path.name,
                             path.needs);
            }
        }
        return available;
    }();
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxInput) return 0;
    const std::string expected = quorlinde::testing::ReferenceExpansion(std::vector<unsigned char>(data, data + size));
    char* output = GuardedAreaEnd() - expected.size();
    auto check = [&](auto expand) {
        std::memset(output - MarkerLength, Marker, MarkerLength + expected.size());
        expand();
        FUZZ_CHECK(std::memcmp(output, expected.data(), expected.size()) == 0);
        for (std::size_t k = 1; k <= MarkerLength; ++k) {
            FUZZ_CHECK(output[-static_cast<std::ptrdiff_t>(k)] == Marker);
        }
    };
    const auto encodedSize = static_cast<std::uint32_t>(size);
    check([&] { quorlinde::ExpandFragments(data, encodedSize, output); });
    for (const quorlinde::ExpansionPath* path : AvailablePaths()) {
        check([&] { path->expand(data, encodedSize, output); });
    }
    return 0;
}
