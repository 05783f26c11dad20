// pe/'s base relocation reader: the pointer fields the loader fixes up, or nothing at all where
// any part of the directory cannot be placed. On small images built here.
#include "tests/unit/pe_test_dll.h"

#include "pe/pe_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorlinde::pe;
using namespace quorlinde::pe::test;

// The base relocation directory gives the pointer fields the loader fixes up, sorted and
// each once, and nothing at all when any part of it cannot be placed: a caller that trusts
// the list never misses a pointer.
TEST(PeFile, BaseRelocationsNameEveryPointerOrNothing) {
    constexpr std::uint16_t HighLow = RelocationHighLow << BaseRelocationBlock::EntryTypeShift;
    constexpr std::uint16_t Dir64 = RelocationDir64 << BaseRelocationBlock::EntryTypeShift;
    // A block at `at` for `page` with `entries`, its size as stated (the true size when 0).
    const auto block = [](DataDll& dll, std::uint32_t at, std::uint32_t page, const std::vector<std::uint16_t>& entries,
                          std::uint32_t size = 0) {
        dll.Put32(at + BaseRelocationBlock::PageRva, page);
        const std::uint32_t length = BaseRelocationBlock::Size + BaseRelocationBlock::EntrySize * static_cast<std::uint32_t>(entries.size());
        dll.Put32(at + BaseRelocationBlock::BlockSize, size != 0 ? size : length);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            PutNumber(dll.file, HeadersSize + at - DataDll::Rva + BaseRelocationBlock::Size + 2 * i, entries[i], 2);
        }
        return length;
    };
    const auto read = [](const DataDll& dll) {
        PeFile image;
        std::string error;
        EXPECT_TRUE(ReadPeFile(dll.file, image, error)) << error;
        return RelocatedPointers(dll.file, image);
    };
    {
        DataDll dll;
        const std::uint32_t first = block(dll, 0x1E00, 0x2000, {HighLow | 0x10, 0, HighLow | 0x08, HighLow | 0x10});
        const std::uint32_t second = block(dll, 0x1E00 + first, 0x1000, {HighLow | 0xFFF});
        dll.Directory(RelocationDirectoryIndex, 0x1E00, first + second);
        EXPECT_EQ(read(dll), (std::vector<std::uint32_t>{0x1FFF, 0x2008, 0x2010}));
    }
    const std::vector<std::pair<const char*, std::function<void(DataDll&)>>> unread = {
        {"no directory", [](DataDll&) {}},
        {"a block shorter than its header",
         [&](DataDll& dll) { dll.Directory(RelocationDirectoryIndex, 0x1E00, block(dll, 0x1E00, 0x2000, {HighLow | 8}, 4)); }},
        {"a block past the directory",
         [&](DataDll& dll) { dll.Directory(RelocationDirectoryIndex, 0x1E00, block(dll, 0x1E00, 0x2000, {HighLow | 8}) - 2); }},
        {"a fix-up of another width",
         [&](DataDll& dll) { dll.Directory(RelocationDirectoryIndex, 0x1E00, block(dll, 0x1E00, 0x2000, {HighLow | 8, Dir64 | 16})); }},
        {"relocations stripped",
         [&](DataDll& dll) {
             dll.Directory(RelocationDirectoryIndex, 0x1E00, block(dll, 0x1E00, 0x2000, {HighLow | 8}));
             PutNumber(dll.file, CoffAt + FileHeader::Characteristics, 0x2102 | ImageFileRelocsStripped, 2);
         }},
    };
    for (const auto& [what, spoil] : unread) {
        DataDll dll;
        spoil(dll);
        EXPECT_EQ(read(dll), std::nullopt) << what;
    }
}

}  // namespace
