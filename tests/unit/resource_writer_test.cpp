// The PE writer: a rebuilt resource section goes in place when it fits and to a new last
// section when not, keeping every other byte at its offset and the headers consistent; the
// checksum is the standard one; signed programs and programs without room are refused.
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

TEST(WriteResources, RebuildsTheLastSectionInPlaceWhetherItGrowsOrShrinks) {
    const std::string program = MakeProgram({{".text", "code"}, {".rsrc", ""}}, 1, ProgramResources());
    for (const std::size_t textSize : {std::size_t{1}, std::size_t{5000}}) {
        const std::string text(textSize, 'x');
        std::vector<pe::ResourceItem> items = ProgramResources();
        items.push_back(Item(10, 2002, 0, text));
        const Written written = Write(program, items);
        ASSERT_TRUE(written.ok) << written.error;
        EXPECT_TRUE(written.report.inPlace);
        EXPECT_EQ(written.report.sectionName, ".rsrc");
        const pe::PeFile image = Read(written.file);
        ASSERT_EQ(image.sections.size(), 2u);
        const pe::Section& section = image.sections[1];
        EXPECT_EQ(section.rawOffset, 0x600u);
        EXPECT_EQ(written.file.size(), section.rawOffset + section.rawSize);
        EXPECT_EQ(section.rawSize % 0x200, 0u);
        // The whole file-backed part is mapped: the tree, and the zeros after it.
        EXPECT_EQ(section.virtualSize, section.rawSize);
        EXPECT_LE(U32(written.file, ResourceEntry + pe::DataDirectory::Size), section.virtualSize);
        EXPECT_GT(U32(written.file, ResourceEntry + pe::DataDirectory::Size), section.virtualSize - 0x200);
        EXPECT_EQ(image.imageSize, 0x2000 + (section.virtualSize + 0xFFFu) / 0x1000 * 0x1000);
        EXPECT_EQ(written.file.substr(0, 0x600).substr(0x200), program.substr(0, 0x600).substr(0x200));
        EXPECT_EQ(Listing(Tree(written.file)).size(), 8u);
    }
}

TEST(WriteResources, AddsASectionAtTheEndWhenTheResourcesOutgrowTheirPlaceInTheMiddle) {
    const std::string program =
        MakeProgram({{".text", "code"}, {".rsrc", ""}, {".reloc", "relocations"}}, 1, ProgramResources(), 1);
    std::vector<pe::ResourceItem> items = ProgramResources();
    const std::string text(5000, 'x');
    items.push_back(Item(10, 2002, 0x407, text));
    const Written written = Write(program, items);
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_FALSE(written.report.inPlace);
    EXPECT_EQ(written.report.sectionName, ".rsrc2");
    // Every byte keeps its offset: the file grows at its end, and only header fields change.
    ASSERT_GT(written.file.size(), program.size());
    EXPECT_EQ(written.file.substr(0x400, program.size() - 0x400), program.substr(0x400));
    const pe::PeFile image = Read(written.file);
    ASSERT_EQ(image.sections.size(), 4u);
    const pe::Section& added = image.sections[3];
    EXPECT_EQ(added.virtualAddress, 0x4000u);
    EXPECT_EQ(added.rawOffset, program.size());
    EXPECT_EQ(U32(written.file, ResourceEntry), 0x4000u);
    EXPECT_EQ(image.imageSize, 0x4000 + (added.virtualSize + 0xFFFu) / 0x1000 * 0x1000);
    EXPECT_EQ(image.sections[1].virtualSize, Read(program).sections[1].virtualSize);
    EXPECT_TRUE(written.report.checksumUpdated);
    EXPECT_EQ(U32(written.file, Optional + pe::OptionalHeader::CheckSum), pe::ImageChecksum(written.file, Optional + pe::OptionalHeader::CheckSum));
    EXPECT_EQ(Listing(Tree(written.file)).size(), 8u);

    // Smaller resources fit in the middle: the span in memory stays, the next section follows.
    const Written smaller = Write(program, {Item(10, 2001, 0, Old)});
    ASSERT_TRUE(smaller.ok) << smaller.error;
    EXPECT_TRUE(smaller.report.inPlace);
    EXPECT_EQ(smaller.file.size(), program.size());
    EXPECT_EQ(Read(smaller.file).sections[1].virtualSize, Read(program).sections[1].virtualSize);
    EXPECT_EQ(smaller.file.substr(0x800), program.substr(0x800));
    EXPECT_EQ(Listing(Tree(smaller.file)), std::vector<std::string>{"10/2001/0 0: " + Old});
}

TEST(WriteResources, GivesAProgramWithoutResourcesANewSection) {
    const std::string program = MakeProgram({{".text", "code"}}, -1, {});
    const Written written = Write(program, {Item(10, 2001, 0, Old)});
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.report.sectionName, ".rsrc");
    EXPECT_EQ(Listing(Tree(written.file)), std::vector<std::string>{"10/2001/0 0: " + Old});
    EXPECT_EQ(U32(written.file, Optional + pe::OptionalHeader::CheckSum), 0u);  // no checksum was set, and none is
}

// An empty tree is a root directory alone: reading its (no) entries where the tree ends must
// stay inside the section, whether it was rebuilt in place or added.
TEST(WriteResources, WritesAnEmptyTreeThatReadsBack) {
    const std::string programs[] = {
        MakeProgram({{".text", "code"}, {".rsrc", ""}}, 1, ProgramResources()),
        MakeProgram({{".text", "code"}}, -1, {}),
    };
    for (const std::string& program : programs) {
        const Written written = Write(program, {});
        ASSERT_TRUE(written.ok) << written.error;
        EXPECT_TRUE(Tree(written.file).empty());
    }
}

// The file written by a linker whose file alignment (0x10) is far below its section
// alignment, with data after its last section and no resources: an empty tree ends its new
// section exactly, and must still read back.
TEST(WriteResources, WritesAnEmptyTreeThatEndsItsSection) {
    std::ifstream in(std::string(QUORLINDE_FIXTURES) + "/file-alignment-16-overlay.exe", std::ios::binary);
    const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(program.empty());
    const Written written = Write(program, {});
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_TRUE(Tree(written.file).empty());
}

// Data in the resource section that the tree does not describe (a debug record placed after
// it, found by address or only by its file offset, or bytes nothing names) keeps its place:
// the resources go to a new section instead.
TEST(WriteResources, RebuildsInPlaceOnlyASectionThatHoldsTheResourcesAlone) {
    const std::string record = "RSDS-debug-record";
    const std::string program =
        MakeProgram({{".text", std::string(64, 'c'), 0x60000020u}, {".rsrc", record}}, 1, ProgramResources());
    const std::uint32_t recordOffset = 0x600 + U32(program, ResourceEntry + pe::DataDirectory::Size);
    const std::uint32_t recordRva = 0x2000 + U32(program, ResourceEntry + pe::DataDirectory::Size);
    struct Case {
        const char* what;
        std::uint32_t rva;     // the debug entry's AddressOfRawData, 0 for no debug directory
        std::uint32_t offset;  // its PointerToRawData
    } cases[] = {
        {"a debug record found by its address", recordRva, recordOffset},
        {"a debug record found by its file offset alone", 0, recordOffset},
        {"bytes that nothing names", 0, 0},
    };
    for (const Case& c : cases) {
        std::string withRecord = program;
        if (c.offset != 0) {
            // One debug entry, at the start of .text.
            const std::size_t debug = Directories + pe::DataDirectory::EntrySize * pe::DebugDirectoryIndex;
            Put32(withRecord, debug + pe::DataDirectory::RelativeVirtualAddress, 0x1000);
            Put32(withRecord, debug + pe::DataDirectory::Size, pe::DebugDirectoryEntry::Size);
            Put32(withRecord, 0x400 + pe::DebugDirectoryEntry::AddressOfRawData, c.rva);
            Put32(withRecord, 0x400 + pe::DebugDirectoryEntry::PointerToRawData, c.offset);
        }
        const Written written = Write(withRecord, {Item(10, 2001, 0, Old)});
        ASSERT_TRUE(written.ok) << c.what << ": " << written.error;
        EXPECT_FALSE(written.report.inPlace) << c.what;
        EXPECT_EQ(written.file.substr(recordOffset, record.size()), record) << c.what;
        EXPECT_EQ(written.file.substr(0x400, 64), withRecord.substr(0x400, 64)) << c.what;
        EXPECT_EQ(Listing(Tree(written.file)), std::vector<std::string>{"10/2001/0 0: " + Old}) << c.what;
    }
    // Without the record, the section is rebuilt where it is.
    const std::string alone = MakeProgram({{".text", std::string(64, 'c'), 0x60000020u}, {".rsrc", ""}}, 1, ProgramResources());
    EXPECT_TRUE(Write(alone, {Item(10, 2001, 0, Old)}).report.inPlace);
}

// Data appended to the program (an installer's payload, COFF symbols) stays right after the
// last section, where the program finds it, and the file offsets that point into it follow.
TEST(WriteResources, KeepsTheOverlayRightAfterTheSections) {
    const std::string program = MakeProgram({{".text", "code"}, {".rsrc", ""}, {".reloc", "r"}}, 1, ProgramResources());
    const std::string payload = "installer-payload";
    std::string withOverlay = program + payload;
    constexpr std::size_t SymbolTablePointer = CoffAt + pe::FileHeader::PointerToSymbolTable;
    Put32(withOverlay, SymbolTablePointer, static_cast<std::uint32_t>(program.size() + 9));
    std::vector<pe::ResourceItem> items = ProgramResources();
    const std::string text(5000, 'x');
    items.push_back(Item(10, 2002, 0, text));
    const Written written = Write(withOverlay, items);
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_FALSE(written.report.inPlace);
    EXPECT_EQ(written.report.overlayMoved, payload.size());
    const pe::PeFile image = Read(written.file);
    const pe::Section& added = image.sections.back();
    EXPECT_EQ(added.rawOffset, program.size());
    const std::size_t sectionsEnd = added.rawOffset + added.rawSize;
    EXPECT_EQ(written.file.size(), sectionsEnd + payload.size());
    EXPECT_EQ(written.file.substr(sectionsEnd), payload);
    EXPECT_EQ(U32(written.file, SymbolTablePointer), sectionsEnd + 9);
    EXPECT_EQ(written.file.substr(0x400, program.size() - 0x400), program.substr(0x400));
}

TEST(WriteResources, RefusesSignedProgramsUnlessTheSignatureGoes) {
    const std::string unsigned_ = MakeProgram({{".text", "code"}, {".rsrc", ""}}, 1, ProgramResources());
    const std::string certificate(0x30, 'C');
    struct Case {
        const char* what;
        std::string program;
        std::size_t keptCertificate;  // bytes of the certificate left in the file
    } cases[] = {
        {"certificates at the end", unsigned_ + certificate, 0},
        {"certificates elsewhere", unsigned_ + certificate + "overlay", certificate.size()},
    };
    for (Case& c : cases) {
        Put32(c.program, SecurityEntry, static_cast<std::uint32_t>(unsigned_.size()));
        Put32(c.program, SecurityEntry + 4, static_cast<std::uint32_t>(certificate.size()));
        const Written refused = Write(c.program, ProgramResources());
        EXPECT_FALSE(refused.ok) << c.what;
        EXPECT_NE(refused.error.find("digitally signed"), std::string::npos) << refused.error;
        const Written written = Write(c.program, ProgramResources(), true);
        ASSERT_TRUE(written.ok) << written.error;
        EXPECT_TRUE(written.report.signatureRemoved);
        EXPECT_EQ(U32(written.file, SecurityEntry), 0u);
        EXPECT_EQ(U32(written.file, SecurityEntry + 4), 0u);
        EXPECT_EQ(written.file.find(certificate) != std::string::npos, c.keptCertificate != 0) << c.what;
        EXPECT_FALSE(pe::SignatureOf(written.file, Read(written.file)));
    }
}

TEST(WriteResources, RefusesWhatItCannotWriteSafely) {
    const std::string program = MakeProgram({{".text", "code"}, {".rsrc", ""}, {".reloc", "r"}}, 1, {});
    const std::string big(5000, 'x');
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        const char* error;
    } cases[] = {
        {"no room for a section header", SectionTable + 3 * pe::SectionHeader::Size, 0x12345678, "no room in the headers"},
        {"a file alignment that is no power of two", Optional + pe::OptionalHeader::FileAlignment, 0x300, "unusual alignment"},
        {"sections aligned below a page", Optional + pe::OptionalHeader::SectionAlignment, 0x200, "map the file as it is"},
    };
    for (const Case& c : cases) {
        std::string damaged = program;
        Put32(damaged, c.at, c.value);
        const Written written = Write(damaged, {Item(10, 2001, 0, big)});
        EXPECT_FALSE(written.ok) << c.what;
        EXPECT_NE(written.error.find(c.error), std::string::npos) << c.what << ": " << written.error;
    }
}

}  // namespace
