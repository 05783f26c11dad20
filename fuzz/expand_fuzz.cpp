// Property: ExpandFragments writes exactly the plain reference expansion, and nothing before
// or after it. The output area ends exactly where the text ends, against a page that cannot
// be written, so any write past the text faults; the bytes just before it must keep their
// marker. The input is libFuzzer's own heap copy, so a read past it is caught too.
#include "fragments/expand_fragments.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/reference_expansion.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t MaxInput = 1 << 16;
constexpr std::size_t MarkerLength = 64;
constexpr char Marker = 0x2A;

// A writable region followed by an inaccessible page; returns the first byte of that page.
char* GuardedAreaEnd() {
    static char* end = [] {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t writable = (4 * MaxInput + MarkerLength + page - 1) / page * page;
        void* region = mmap(nullptr, writable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        FUZZ_CHECK(region != MAP_FAILED);
        char* guard = static_cast<char*>(region) + writable;
        FUZZ_CHECK(mprotect(guard, page, PROT_NONE) == 0);
        return guard;
    }();
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MaxInput) return 0;
    const std::string expected = quorlinde::testing::ReferenceExpansion(std::vector<unsigned char>(data, data + size));
    char* output = GuardedAreaEnd() - expected.size();
    std::memset(output - MarkerLength, Marker, MarkerLength + expected.size());
    quorlinde::ExpandFragments(data, static_cast<std::uint32_t>(size), output);
    FUZZ_CHECK(std::memcmp(output, expected.data(), expected.size()) == 0);
    for (std::size_t k = 1; k <= MarkerLength; ++k) {
        FUZZ_CHECK(output[-static_cast<std::ptrdiff_t>(k)] == Marker);
    }
    return 0;
}
