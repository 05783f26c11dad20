// Delay-load imports: the delay-load table is read within its stated size, and descriptors a
// linker left without a directory are found by their structure, within bounded work.
#include "tests/unit/pe_test_dll.h"

#include "pe/failure.h"
#include "pe/pe_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace quorlinde::pe;
using namespace quorlinde::pe::test;

// The delay-load table ends at its empty descriptor or at the end of its size, whichever
// comes first; a table that fills its size needs no empty descriptor. What lies past the end
// is not read, even when it would not read.
TEST(PeFile, TheDelayLoadTableIsReadWithinItsSize) {
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> imports;  // library:function
    } cases[] = {
        {"two descriptors and the empty one", DelayLoadDll(0x60), {"Quorlinde.dll:LoadStrings", "Other.dll:Other"}},
        {"two descriptors that fill the size", DelayLoadDll(0x40), {"Quorlinde.dll:LoadStrings", "Other.dll:Other"}},
        {"one descriptor that fills the size, a damaged one past it",
         DelayLoadDll(0x20, [](DataDll& dll) { dll.Put32(0x1424, NoSection); }), {"Quorlinde.dll:LoadStrings"}},
        {"an empty descriptor, then a damaged one within the size",
         DelayLoadDll(0x80,
                      [](DataDll& dll) {
                          dll.Put32(0x1424, 0);
                          PutDelayDescriptor(dll, 0x1440, NoSection, 0x14B0);
                      }),
         {"Quorlinde.dll:LoadStrings"}},
    };
    for (const auto& row : cases) {
        PeFile image;
        std::string error;
        ASSERT_TRUE(ReadPeFile(row.file, image, error)) << row.what << ": " << error;
        std::vector<std::string> imports;
        for (const Import& import : image.delayImports) imports.push_back(import.library + ":" + import.name);
        EXPECT_EQ(imports, row.imports) << row.what;
    }
}

// A DLL with the descriptors of TwoDelayLoads in its .data but no delay-load directory, as
// GNU ld leaves it, then `change`d.
std::string DelayLoadDllWithoutDirectory(const std::function<void(DataDll&)>& change = nullptr) {
    DataDll dll;
    TwoDelayLoads(dll, 0x60);
    dll.Directory(DelayImportIndex, 0, 0);
    if (change) change(dll);
    return dll.file;
}

// `count` descriptors from 0x1100, before TwoDelayLoads' ones, that name Quorlinde.dll and
// whose name tables lie outside the file.
void PutDamagedDescriptors(DataDll& dll, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) PutDelayDescriptor(dll, 0x1100 + 32 * i, 0x1480, NoSection);
}

// Without a directory, delay-load descriptors are found by their structure: a whole one that
// names a wanted library gives its functions and their slots; one of another library, a
// damaged one and a file without any give nothing; the search stops after its 16th try.
TEST(PeFile, DelayLoadDescriptorsWithoutADirectoryAreFoundByTheirStructure) {
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> imports;  // library:function@slot
        bool stopped;
    } cases[] = {
        {"Quorlinde.dll's and another library's", DelayLoadDllWithoutDirectory(), {"Quorlinde.dll:LoadStrings@0x1500"}, false},
        {"in virtual addresses (attributes 0)",
         DelayLoadDllWithoutDirectory([](DataDll& dll) {
             dll.Put32(0x1400, 0);
             const std::uint32_t base = 0x10000000;  // DllHeaders' image base
             for (const auto& [field, rva] : {std::pair<std::uint32_t, std::uint32_t>{0x1404, 0x1480},
                                              {0x1408, 0x1600}, {0x140C, 0x1500}, {0x1410, 0x14A0}}) {
                 dll.Put32(field, base + rva);
             }
         }),
         {"Quorlinde.dll:LoadStrings@0x1500"}, false},
        {"another library's alone", DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x1404, 0x1490); }), {}, false},
        {"none", DataDll().file, {}, false},
        {"attributes 3", DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x1400, 3); }), {}, false},
        {"a library name outside the file",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x1404, NoSection); }), {}, false},
        {"no module handle", DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x1408, 0); }), {}, false},
        {"a module handle in no section",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x1408, NoSection); }), {}, false},
        {"an address table outside the file",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x140C, NoSection); }), {}, false},
        {"a bound address table past the image",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x1414, 0x80000000u); }), {}, false},
        {"an unload table past the image",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x1418, 0x80000000u); }), {}, false},
        {"a second function whose name lies outside the file",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { dll.Put32(0x14A4, NoSection); }), {}, false},
        {"in a discardable section",
         DelayLoadDllWithoutDirectory([](DataDll& dll) {
             PutNumber(dll.file, OptionalAt + FullOptionalSize + SectionHeader::Characteristics, 0x42000040, 4);
         }),
         {}, false},
        {"15 damaged ones first",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { PutDamagedDescriptors(dll, 15); }),
         {"Quorlinde.dll:LoadStrings@0x1500"}, false},
        {"16 damaged ones first: the search stops",
         DelayLoadDllWithoutDirectory([](DataDll& dll) { PutDamagedDescriptors(dll, 16); }), {}, true},
    };
    for (const auto& row : cases) {
        PeFile image;
        std::string error;
        ASSERT_TRUE(ReadPeFile(row.file, image, error)) << row.what << ": " << error;
        ASSERT_TRUE(image.delayImports.empty()) << row.what;
        const FoundDelayImports found =
            FindDelayImports(row.file, image, [](std::string_view library) { return library == "Quorlinde.dll"; });
        std::vector<std::string> imports;
        for (const Import& import : found.imports) {
            imports.push_back(import.library + ":" + import.name + "@" + Hex(import.slotRva));
        }
        EXPECT_EQ(imports, row.imports) << row.what;
        EXPECT_EQ(found.stopped, row.stopped) << row.what;
    }
}

}  // namespace
