// pe/ on small images built here, each spoiled in one way: a malformed image fails with its
// exact reason, which names the directory and the address; bytes past a section's
// file-backed part are never other bytes of the file; each directory is read within its
// stated size; the resource walk's limits count what they say; a damaged import or export
// directory does not stop a reader that needs the resources alone; and the headers alone
// tell how much of a file the reader needs.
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

struct MalformedCase {
    const char* what;
    std::function<std::string()> build;
    std::string reason;
};

// Each image fails to read, with exactly its reason.
TEST(PeFile, EachMalformedImageFailsWithItsReason) {
    const std::vector<MalformedCase> cases = {
        {"97 sections", [] { return DllHeaders(std::vector<SectionSpec>(97, {".data", 0x1000, 0x1000, 0x400, 0x1000})); },
         "97 sections, more than 96"},
        {"data directories past the optional header",
         [] { return DllHeaders({{".data", 0x1000, 0x1000, 0x400, 0x1000}}, FullOptionalSize - 64); },
         "data directories past the optional header: 16 declared, room for 8"},
        // Ends inside the count of data directories (PE32 needs 96 bytes before the first):
        // without its check, the count is read from the section table and compared with room
        // for a negative number of them.
        {"an optional header that ends before its data directories",
         [] { return DllHeaders({{".data", 0x1000, 0x1000, 0x400, 0x1000}}, 94); }, "optional header too short"},
        {"an optional header of no bytes", [] { return DllHeaders({{".data", 0x1000, 0x1000, 0x400, 0x1000}}, 0); },
         "optional header too short"},
        // The smallest optional header with no room for any data directory holds its count.
        {"an optional header with room for no data directory",
         [] { return DllHeaders({{".data", 0x1000, 0x1000, 0x400, 0x1000}}, 96); },
         "data directories past the optional header: 16 declared, room for 0"},
        // Without its check, 0x40000001 four-byte addresses are 4 bytes, and the read runs off.
        {"an export count of 0x40000001",
         [] {
             DataDll dll;
             dll.Exports(0x40000001, 0x1D00);
             return dll.file;
         },
         "export table at RVA 0x1C00: 0x40000001 exports, more than 65536"},
        {"an export directory smaller than its fields",
         [] {
             DataDll dll;
             dll.Exports(1, 0x1D00, 0x20);
             return dll.file;
         },
         "export table at RVA 0x1C00: 0x20 bytes, too few for an export directory"},
        {"an exported name outside the file",
         [] {
             DataDll dll;
             dll.Exports(1, NoSection);
             return dll.file;
         },
         "export table at RVA 0x1C00: exported name at RVA 0x90000 outside the file"},
        {"an imported library's name outside the file",
         [] {
             DataDll dll;
             dll.EmptyImport(NoSection);
             return dll.file;
         },
         "import table at RVA 0x1800: library name at RVA 0x90000 outside the file"},
        {"an import directory without its terminating entry in its size",
         [] {
             DataDll dll;
             dll.Put(0x1B00, "KERNEL32.dll");
             dll.EmptyImport(0x1B00, 20);
             return dll.file;
         },
         "import table at RVA 0x1800: no terminating entry in its 0x14 bytes"},
        {"a resource directory larger than the section's file-backed part", [] { return OneTextStating(0x2000); },
         "resource table at RVA 0x1000: its 0x2000 bytes lie outside the file"},
        {"a resource subdirectory past the directory's size", [] { return OneTextStating(0x20); },
         "resource table at RVA 0x1000: directory at offset 0x18 outside the table's 0x20 bytes"},
        // .data holds 0x800 bytes of its 0x1000 in the file; the file goes on past them.
        {"a text past its section's file-backed part",
         [] {
             DataDll dll(0x1000);
             PutNumber(dll.file, OptionalAt + FullOptionalSize + SectionHeader::VirtualSize, 0x800, 4);
             dll.OneText(0x1900, 4);
             return dll.file;
         },
         "resource table at RVA 0x1000: data of resource 0xA/0x7D1 at RVA 0x1900 (0x4 bytes) outside the file"},
        // .bss has no bytes in the file; its raw offset of 0 is the DOS header's.
        {"a text in a section without file bytes",
         [] {
             DataDll dll(0x1000, {{".bss", 0x2000, 0x1000, 0, 0}});
             dll.OneText(0x2000, 4);
             return dll.file;
         },
         "resource table at RVA 0x1000: data of resource 0xA/0x7D1 at RVA 0x2000 (0x4 bytes) outside the file"},
        // 2048 types share one directory of 2048 identifiers, which share one language:
        // four million resources. Without its count the walk reads them all.
        {"shared resource subdirectories",
         [] {
             DataDll dll(0x10000);
             std::vector<std::pair<std::uint32_t, std::uint32_t>> types, identifiers;
             const std::uint32_t identifiersAt = 16 + 8 * 2048;
             const std::uint32_t languageAt = identifiersAt + 16 + 8 * 2048;
             for (std::uint32_t i = 0; i < 2048; ++i) {
                 types.emplace_back(0x100 + i, SubdirectoryFlag | identifiersAt);
                 identifiers.emplace_back(1 + i, SubdirectoryFlag | languageAt);
             }
             dll.ResourceDirectory(DataDll::Rva, types);
             dll.ResourceDirectory(DataDll::Rva + identifiersAt, identifiers);
             dll.ResourceDirectory(DataDll::Rva + languageAt, {{0x409, languageAt + 24}});
             dll.Put32(DataDll::Rva + languageAt + 24, 0x1000);
             dll.Put32(DataDll::Rva + languageAt + 28, 1);
             dll.Directory(ResourceIndex, DataDll::Rva, 0x10000);
             return dll.file;
         },
         "resource table at RVA 0x1000: more than 1048576 directory entries to read (subdirectories shared too often)"},
        // One text in 65537 languages (two of them named).
        {"more than 65536 texts",
         [] {
             DataDll dll(0x90000);
             dll.ResourceDirectory(DataDll::Rva, {{RawDataType, SubdirectoryFlag | 0x18}});
             dll.ResourceDirectory(DataDll::Rva + 0x18, {{TextId, SubdirectoryFlag | 0x30}});
             const std::uint32_t dataEntry = 0x30 + 16 + 8 * 65537;
             std::vector<std::pair<std::uint32_t, std::uint32_t>> languages;
             for (std::uint32_t i = 0; i < 65537; ++i) languages.emplace_back(i < 2 ? SubdirectoryFlag : i, dataEntry);
             dll.ResourceDirectory(DataDll::Rva + 0x30, languages, 2);
             dll.Put32(DataDll::Rva + dataEntry, 0x1000);
             dll.Put32(DataDll::Rva + dataEntry + 4, 1);
             dll.Directory(ResourceIndex, DataDll::Rva, 0x90000);
             return dll.file;
         },
         "resource table at RVA 0x1000: more than 65536 texts (RCDATA resources)"},
        // One whole descriptor and half of the next in the table's 0x30 bytes.
        {"a delay-load descriptor past the table's size", [] { return DelayLoadDll(0x30); },
         "delay-load import table at RVA 0x1400: descriptor at RVA 0x1420 runs past the table's 0x30 bytes"},
        {"a delay-loaded library's name outside the file",
         [] { return DelayLoadDll(0x60, [](DataDll& dll) { dll.Put32(0x1424, NoSection); }); },
         "delay-load import table at RVA 0x1400: library name at RVA 0x90000 outside the file"},
        {"a delay-load table larger than the section's file-backed part", [] { return DelayLoadDll(0xC01); },
         "delay-load import table at RVA 0x1400: its 0xC01 bytes lie outside the file"},
    };
    for (const MalformedCase& malformed : cases) {
        const std::string file = malformed.build();
        PeFile image;
        std::string error;
        EXPECT_FALSE(ReadPeFile(file, image, error)) << malformed.what;
        EXPECT_EQ(error, malformed.reason) << malformed.what;
    }
}

// An image whose sections hold fewer bytes in the file than in memory, or more: what each
// address reads.
class FileBackedParts : public testing::Test {
protected:
    void SetUp() override {
        file = DllHeaders({
            {".data", 0x1000, 0x10, 0x400, 0x200},   // 0x10 bytes, then padding in the file
            {".rdata", 0x2000, 0x20, 0x600, 0x10},   // 0x10 bytes from the file, then zeros
            {".bss", 0x3000, 0x1000, 0, 0},          // zeros; raw offset 0 is the DOS header
            {".text", 0x4000, 0, 0x800, 0x200},      // no virtual size: its raw size counts
        });
        PutBytes(file, 0x400, std::string(0x10, 'D') + std::string(0x1F0, 'X'));
        PutBytes(file, 0x600, std::string("rdataLoadStrings") + "XYZ" + std::string(1, '\0'));
        PutBytes(file, 0x800, std::string(0x200, 'T'));
        std::string error;
        ASSERT_TRUE(ReadPeFile(file, image, error)) << error;
    }
    std::string file;
    PeFile image;
};

TEST_F(FileBackedParts, BytesPastTheFileBackedPartAreNeverOtherBytesOfTheFile) {
    const struct {
        std::uint32_t rva, size;
        std::optional<std::string_view> bytes;
    } reads[] = {
        {0x100C, 4, "DDDD"},
        {0x100E, 4, std::nullopt},  // half past the end
        {0x1010, 4, std::nullopt},  // the file's padding there is not the section's
        {0x3000, 4, std::nullopt},  // not "MZ"
        {0x41FC, 4, "TTTT"},
        {0x4200, 1, std::nullopt},
        {NoSection, 1, std::nullopt},
    };
    for (const auto& read : reads) {
        EXPECT_EQ(BytesAtRva(file, image, read.rva, read.size), read.bytes) << std::hex << read.rva;
    }
    EXPECT_EQ(BytesFromRva(file, image, 0x4100), std::string(0x100, 'T'));
    EXPECT_EQ(BytesFromRva(file, image, 0x1004), std::string(0xC, 'D'));
    EXPECT_EQ(BytesFromRva(file, image, 0x2010), std::nullopt);
}

TEST_F(FileBackedParts, TextsEndAtTheZerosAfterTheFileBackedPart) {
    // The zeros the loader puts after .rdata's file bytes end the name; "XYZ" is not its.
    EXPECT_EQ(TextAtRva(file, image, 0x2005), "LoadStrings");
    EXPECT_EQ(TextAtRva(file, image, 0x2010), "");
    EXPECT_EQ(TextAtRva(file, image, 0x3000), "");
    // .data ends in memory where its file bytes do: no zero ends the text.
    EXPECT_EQ(TextAtRva(file, image, 0x1008), std::nullopt);
    EXPECT_EQ(TextAtRva(file, image, 0x2005, 4), std::nullopt);
}

TEST(PeFile, SectionsStateTheirFileBackedSize) {
    EXPECT_EQ(FileBackedSize({".a", 0x1000, 0x10, 0x400, 0x200, 0}), 0x10u);
    EXPECT_EQ(FileBackedSize({".b", 0x1000, 0x300, 0x400, 0x200, 0}), 0x200u);
    EXPECT_EQ(FileBackedSize({".c", 0x1000, 0, 0x400, 0x200, 0}), 0x200u);
    const std::string file(0x500, 'F');
    EXPECT_EQ(SectionFileBytes(file, {".d", 0x1000, 0x300, 0x400, 0x200, 0}).size(), 0x100u);  // the file ends first
    EXPECT_EQ(SectionFileBytes(file, {".e", 0x1000, 0x300, 0x600, 0x200, 0}).size(), 0u);
}

TEST(PeFile, AnExportInsideTheExportDirectoryIsAForwarder) {
    DataDll dll;
    dll.Put(0x1D00, "LoadStrings");
    dll.Exports(2, 0x1D00);
    dll.Put32(0x1C44, 0x1C80);  // the second function's address lies in the directory
    dll.Put(0x1C80, "Other.LoadStrings");
    PeFile image;
    std::string error;
    ASSERT_TRUE(ReadPeFile(dll.file, image, error)) << error;
    ASSERT_EQ(image.exports.size(), 2u);
    EXPECT_EQ(image.exports[0].name, "LoadStrings");
    EXPECT_EQ(image.exports[0].forwarder, "");
    EXPECT_EQ(image.exports[1].forwarder, "Other.LoadStrings");
}

// A DLL with 65535 texts, an icon, its group and version information: more than 65536
// resources, all read.
TEST(PeFile, TheResourceLimitCountsTextsOnly) {
    constexpr std::uint32_t TextCount = 65535;
    DataDll dll(0x90000);
    const std::uint32_t typesAt = DataDll::Rva;
    const std::uint32_t textsAt = typesAt + 16 + 8 * 4;
    const std::uint32_t otherAt = textsAt + 16 + 8 * TextCount;  // one identifier, 1, for each other type
    const std::uint32_t languageAt = otherAt + 16 + 8;
    const std::uint32_t dataEntryAt = languageAt + 16 + 8;
    dll.ResourceDirectory(typesAt, {{3, SubdirectoryFlag | (otherAt - typesAt)},
                                    {RawDataType, SubdirectoryFlag | (textsAt - typesAt)},
                                    {14, SubdirectoryFlag | (otherAt - typesAt)},
                                    {16, SubdirectoryFlag | (otherAt - typesAt)}});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> texts;
    for (std::uint32_t id = 1; id <= TextCount; ++id) texts.emplace_back(id, SubdirectoryFlag | (languageAt - typesAt));
    dll.ResourceDirectory(textsAt, texts);
    dll.ResourceDirectory(otherAt, {{1, SubdirectoryFlag | (languageAt - typesAt)}});
    dll.ResourceDirectory(languageAt, {{0x409, dataEntryAt - typesAt}});
    dll.Put32(dataEntryAt, 0x1000);
    dll.Put32(dataEntryAt + 4, 1);
    dll.Directory(ResourceIndex, typesAt, 0x90000);
    PeFile image;
    std::string error;
    ASSERT_TRUE(ReadPeFile(dll.file, image, error)) << error;
    EXPECT_TRUE(image.isDll);
    EXPECT_EQ(image.resources.size(), TextCount + 3);
    std::size_t found = 0;
    for (const Resource& resource : image.resources) found += resource.type == RawDataType;
    EXPECT_EQ(found, TextCount);
}

// A reader of resources alone gets the texts of a program whose import or export directory
// is damaged; a reader of all of it is told what is damaged.
TEST(PeFile, ADamagedImportOrExportDirectoryStopsOnlyTheReadersThatNeedIt) {
    const struct {
        const char* what;
        std::function<void(DataDll&)> damage;
        std::string reason;
    } cases[] = {
        {"imports", [](DataDll& dll) { dll.EmptyImport(NoSection); },
         "import table at RVA 0x1800: library name at RVA 0x90000 outside the file"},
        {"exports", [](DataDll& dll) { dll.Exports(0x40000001, 0x1D00); },
         "export table at RVA 0x1C00: 0x40000001 exports, more than 65536"},
        {"delay-loaded imports", [](DataDll& dll) { TwoDelayLoads(dll, 0x30); },
         "delay-load import table at RVA 0x1400: descriptor at RVA 0x1420 runs past the table's 0x30 bytes"},
    };
    for (const auto& damaged : cases) {
        DataDll dll;
        dll.Put(0x1100, "text");
        dll.OneText(0x1100, 4);
        damaged.damage(dll);
        PeFile image;
        std::string error;
        EXPECT_FALSE(ReadPeFile(dll.file, image, error, Directories::All)) << damaged.what;
        EXPECT_EQ(error, damaged.reason);
        ASSERT_TRUE(ReadPeFile(dll.file, image, error, Directories::ResourcesOnly)) << damaged.what << ": " << error;
        ASSERT_EQ(image.resources.size(), 1u) << damaged.what;
        EXPECT_EQ(image.resources[0].identifier, TextId);
        EXPECT_EQ(image.resources[0].bytes, "text");
    }
}

// How much of a file the reader asks for, from its first bytes.
TEST(PeFile, TheHeadersTellHowMuchOfTheFileIsRead) {
    const std::string dll = DllHeaders({{".data", 0x1000, 0x100, 0x400, 0x200}, {".bss", 0x2000, 0x100, 0xF000, 0}});
    std::string farSignature = dll.substr(0, 0x40);
    PutNumber(farSignature, DosHeader::AddressOfNewExeHeader, 0xFFFFFFF0, 4);
    const std::string farSection = DllHeaders({{".data", 0x1000, 0x2000, 0xFFFFF000, 0x2000}});
    const struct {
        const char* what;
        std::string start;
        std::optional<std::uint64_t> extent;
        std::string error;
    } cases[] = {
        {"nothing yet", "", 0x40, ""},
        {"an MZ header", dll.substr(0, 0x40), SignatureAt + 24, ""},
        {"part of the optional header", dll.substr(0, 0x70), OptionalAt + FullOptionalSize, ""},
        {"the headers, to the end of .data's file-backed part (not .bss's)", dll.substr(0, 0x400), 0x500, ""},
        {"all of it", dll + std::string(0x100, 'x'), 0x500, ""},
        {"zeros", std::string(0x40, '\0'), std::nullopt, "not a PE file: no MZ header"},
        {"two bytes of text", "#!", std::nullopt, "not a PE file: no MZ header"},
        {"no signature", "MZ" + std::string(0x100, '\0'), std::nullopt, "not a PE file: no PE signature"},
        {"a signature past 4 GiB", farSignature, std::nullopt, "larger than a PE file can be: its headers end past 4 GiB"},
        {"a section past 4 GiB", farSection, std::nullopt, "larger than a PE file can be: section 1 (.data) ends past 4 GiB"},
    };
    for (const auto& start : cases) {
        std::string error;
        EXPECT_EQ(PeFileExtent(start.start, error), start.extent) << start.what;
        EXPECT_EQ(error, start.error) << start.what;
    }
}

}  // namespace

// A module that exports by ordinal only has no name or ordinal table: their addresses may be 0,
// as in several of Wine's drivers, and the exports are read by ordinal.
TEST(PeFile, AnExportDirectoryWithoutNamesNeedsNoNameTable) {
    DataDll dll;
    dll.Put(0x1D00, "Unused");
    dll.Exports(2, 0x1D00);
    dll.Put32(0x1C00 + ExportDirectory::NumberOfNamePointers, 0);
    dll.Put32(0x1C00 + ExportDirectory::NamePointerRva, 0);
    dll.Put32(0x1C00 + ExportDirectory::OrdinalTableRva, 0);
    dll.Put32(0x1C40, 0x1E00);
    dll.Put32(0x1C44, 0x1E10);
    PeFile image;
    std::string error;
    ASSERT_TRUE(ReadPeFile(dll.file, image, error)) << error;
    ASSERT_EQ(image.exports.size(), 2u);
    EXPECT_EQ(image.exports[0].name, "");
    EXPECT_EQ(image.exports[0].ordinal, 1u);
    EXPECT_EQ(image.exports[1].rva, 0x1E10u);
}
