// The load configuration: where it keeps Control Flow Guard's slots, read within both the
// directory's stated size and the structure's own; one the file does not hold names none and
// fails nothing.
#include "tests/unit/pe_test_dll.h"

#include "pe/pe_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace quorlinde::pe;
using namespace quorlinde::pe::test;

// The load configuration names the guard's slots only where both its stated size and the
// structure's own hold them; one outside the file names none, and fails nothing.
TEST(PeFile, TheLoadConfigurationNamesTheGuardSlotsWithinBothItsSizes) {
    const struct {
        const char* what;
        std::uint32_t rva, directorySize, structureSize;
        std::uint64_t check, dispatch;
    } cases[] = {
        {"both held", 0x1200, 0x5C, 0x5C, 0x10001300, 0x10001304},
        {"the structure ends before the dispatch's", 0x1200, 0x5C, 0x4C, 0x10001300, 0},
        {"the directory ends before the check's", 0x1200, 0x48, 0x5C, 0, 0},
        {"outside the file", NoSection, 0x5C, 0x5C, 0, 0},
    };
    for (const auto& row : cases) {
        DataDll dll;
        dll.Put32(0x1200 + LoadConfigDirectory::StructureSize, row.structureSize);
        dll.Put32(0x1200 + LoadConfigDirectory::GuardCFCheckFunctionPointer32, 0x10001300);
        dll.Put32(0x1200 + LoadConfigDirectory::GuardCFDispatchFunctionPointer32, 0x10001304);
        dll.Directory(LoadConfigDirectoryIndex, row.rva, row.directorySize);
        PeFile image;
        std::string error;
        ASSERT_TRUE(ReadPeFile(dll.file, image, error)) << row.what << ": " << error;
        EXPECT_EQ(image.guardCheckSlot, row.check) << row.what;
        EXPECT_EQ(image.guardDispatchSlot, row.dispatch) << row.what;
    }
}

}  // namespace
