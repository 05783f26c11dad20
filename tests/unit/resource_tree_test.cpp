// The resource tree: laid out again, it reads back the same, in the loader's order; a damaged
// tree is refused with its place.
#include "tests/unit/resource_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace quorlinde;
using namespace quorlinde::test;

TEST(ResourceTree, LaysOutEveryResourceInTheLoadersOrderAndReadsItBack) {
    std::vector<pe::ResourceItem> items = ProgramResources();
    items.push_back(Item(3, 1, 0x409, Version));  // one type, name and language again: the first counts
    const std::string program = MakeProgram({{".text", "code"}, {".rsrc", ""}}, 1, items);
    EXPECT_EQ(Listing(Tree(program)), (std::vector<std::string>{
                                          "\"A\"/\"AB\"/0 1252: icon-bytes",
                                          "3/1/1033 0: icon-bytes",
                                          "10/\"AB\"/0 1252: icon-bytes",
                                          "10/\"B\"/0 0: icon-bytes",
                                          "10/2001/0 0: " + Old,
                                          "10/2001/1031 0: " + Old,
                                          "16/1/1033 0: version-bytes",
                                      }));
    // The reader of texts agrees, and data shared by several resources is stored once.
    const pe::PeFile image = Read(program);
    ASSERT_EQ(image.resources.size(), 4u);
    EXPECT_EQ(image.resources[2].language, 0x407u);
    EXPECT_EQ(image.resources[2].bytes.data(), image.resources[1].bytes.data());
}

TEST(ResourceTree, DamagedTreesAreRefusedWithTheirPlace) {
    const std::string program = MakeProgram({{".rsrc", ""}}, 0, ProgramResources());
    struct Case {
        const char* what;
        std::size_t at;  // in the tree, from the section's start
        std::uint32_t value;
        const char* error;
    } cases[] = {
        {"an entry count past the section", 14, 0x7FFF, "resource directory entries at RVA 0x1010 outside the file"},
        {"a type that is a leaf", 20, 0x40, "resource type without a directory"},
        {"a name past the file", 16, 0x8000F000u, "resource name at RVA 0x10000 outside the file"},
    };
    for (const Case& c : cases) {
        std::string damaged = program;
        Put32(damaged, 0x400 + c.at, c.value);
        // The headers are the same: the tree is read from the damaged bytes.
        std::string error;
        std::vector<pe::ResourceItem> items;
        EXPECT_FALSE(pe::ReadResourceTree(damaged, Read(program), items, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

}  // namespace
