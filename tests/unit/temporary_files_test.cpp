// A later run removes only what a run of the tool left: the names it makes carry their
// process, and nothing else is taken for one of them.
#include "tools/files/temporary_files.h"

#include <gtest/gtest.h>

namespace quorlinde {
namespace {

TEST(TemporaryNames, CarryTheProcessThatMadeThem) {
    for (bool backup : {false, true}) {
        const std::string name = TemporaryName("p", 4194303, 0x0123abcd, backup);
        EXPECT_EQ(name, backup ? ".quorlinde-p4194303-0123abcd.old" : ".quorlinde-p4194303-0123abcd.tmp");
        EXPECT_EQ(CreatorOfTemporary(name, "p"), std::optional<std::uint64_t>(4194303));
        EXPECT_EQ(CreatorOfTemporary(name, "w"), std::nullopt) << "another system's process numbers";
    }
}

TEST(TemporaryNames, NothingElseIsTakenForOne) {
    for (const char* name : {".quorlinde-p12-0123abcd", ".quorlinde-p12-0123abcd.tmp~", ".quorlinde-p-0123abcd.tmp",
                             ".quorlinde-p12-0123ABCD.tmp", ".quorlinde-p12-0123abc.tmp", ".quorlinde-aBc123",
                             ".quorlinde-aBc123.old", "quorlinde-p12-0123abcd.tmp", ".quorlinde-p12x-0123abcd.tmp",
                             ".quorlinde-p99999999999999999999-0123abcd.tmp", "texts.rc"}) {
        EXPECT_EQ(CreatorOfTemporary(name, "p"), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace quorlinde
