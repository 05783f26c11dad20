// The PE writer: a resource tree laid out again reads back the same, with the loader's order;
// a rebuilt resource section goes in place when it fits and to a new last section when not,
// keeping every other byte at its offset and the headers consistent; the checksum is the
// standard one; signed programs and programs without room are refused; and patch replaces
// exactly the texts, listing its changes in a dry run and reporting catalog errors as rc does.
#include "pe/pe_checksum.h"
#include "pe/pe_file.h"
#include "pe/resource_tree.h"
#include "pe/resource_writer.h"
#include "tools/catalog/catalog.h"
#include "tools/program/extract.h"
#include "tools/program/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace quorlinde;

std::uint32_t U32(const std::string& bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void Put32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

void Put16(std::string& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// A synthetic PE32+ program: headers of 0x400 bytes, file alignment 0x200, sections aligned
// to 0x1000, each section's bytes given. Offsets of the fields it sets, for the checks.
constexpr std::size_t Optional = 0x80 + 24;
constexpr std::size_t SectionTable = Optional + 240;
constexpr std::size_t Directories = Optional + 112;
constexpr std::size_t ResourceEntry = Directories + 8 * 2;
constexpr std::size_t SecurityEntry = Directories + 8 * 4;

struct SectionSpec {
    std::string name;
    std::string bytes;  // in the file, padded to the file alignment
    std::uint32_t characteristics = 0x40000040u;
};

// The sections follow one another in memory and in the file; `resourceSection` (its index, or
// -1) holds a resource tree built from `resources`, placed at its start.
std::string MakeProgram(std::vector<SectionSpec> sections, int resourceSection,
                        const std::vector<pe::ResourceItem>& resources, std::uint32_t checksum = 0) {
    std::string file(0x400, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, 0x80);
    file.replace(0x80, 4, std::string("PE\0\0", 4));
    Put16(file, 0x84, 0x8664);
    Put16(file, 0x86, static_cast<std::uint32_t>(sections.size()));
    Put16(file, 0x94, 240);
    Put16(file, 0x96, 0x0022);
    Put16(file, Optional, 0x020B);
    Put32(file, Optional + 24, 0x40000000);
    Put32(file, Optional + 32, 0x1000);
    Put32(file, Optional + 36, 0x200);
    Put32(file, Optional + 60, 0x400);
    Put32(file, Optional + 64, checksum);
    Put32(file, Optional + 108, 16);
    std::uint32_t rva = 0x1000;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        SectionSpec& section = sections[k];
        if (static_cast<int>(k) == resourceSection) {
            std::string tree;
            std::string error;
            EXPECT_TRUE(pe::BuildResourceSection(resources, rva, tree, error)) << error;
            Put32(file, ResourceEntry, rva);
            Put32(file, ResourceEntry + 4, static_cast<std::uint32_t>(tree.size()));
            section.bytes = tree + section.bytes;
        }
        const std::size_t header = SectionTable + 40 * k;
        file.replace(header, section.name.size(), section.name);
        const auto rawSize = static_cast<std::uint32_t>((section.bytes.size() + 0x1FF) / 0x200 * 0x200);
        Put32(file, header + 8, static_cast<std::uint32_t>(section.bytes.size()));
        Put32(file, header + 12, rva);
        Put32(file, header + 16, rawSize);
        Put32(file, header + 20, static_cast<std::uint32_t>(file.size()));
        Put32(file, header + 36, section.characteristics);
        file += section.bytes;
        file.resize(file.size() + (rawSize - section.bytes.size()), '\0');
        rva += (static_cast<std::uint32_t>(section.bytes.size()) + 0xFFF) / 0x1000 * 0x1000;
    }
    Put32(file, Optional + 56, rva);
    if (checksum != 0) Put32(file, Optional + 64, pe::ImageChecksum(file, Optional + 64));
    return file;
}

// A resource of integer type, name and language, with `bytes` (kept alive by the caller).
pe::ResourceItem Item(std::uint32_t type, std::uint32_t name, std::uint32_t language, const std::string& bytes) {
    pe::ResourceItem item;
    item.type = pe::ResourceKey::Integer(type);
    item.name = pe::ResourceKey::Integer(name);
    item.language = pe::ResourceKey::Integer(language);
    item.bytes = bytes;
    return item;
}

// "NAME" as a resource name's code units.
std::string Utf16(std::string_view ascii) {
    std::string units;
    for (const char c : ascii) units += std::string{c, '\0'};
    return units;
}

pe::PeFile Read(const std::string& file) {
    pe::PeFile image;
    std::string error;
    EXPECT_TRUE(pe::ReadPeFile(file, image, error)) << error;
    return image;
}

std::vector<pe::ResourceItem> Tree(const std::string& file) {
    std::vector<pe::ResourceItem> items;
    std::string error;
    EXPECT_TRUE(pe::ReadResourceTree(file, Read(file), items, error)) << error;
    return items;
}

std::string Describe(const pe::ResourceKey& key) {
    if (!key.named) return std::to_string(key.id);
    std::string name;
    for (std::size_t k = 0; k < key.utf16.size(); k += 2) name += key.utf16[k];
    return "\"" + name + "\"";
}

// Each item as "type/name/language codepage: bytes", in the tree's order.
std::vector<std::string> Listing(const std::vector<pe::ResourceItem>& items) {
    std::vector<std::string> lines;
    for (const pe::ResourceItem& item : items) {
        lines.push_back(Describe(item.type) + "/" + Describe(item.name) + "/" + Describe(item.language) + " " +
                        std::to_string(item.codePage) + ": " + std::string(item.bytes));
    }
    return lines;
}

const std::string Icon = "icon-bytes";
const std::string Version = "version-bytes";
const std::string Old = std::string("\x10\x20\x30", 3);
const std::string NameA = Utf16("A");
const std::string NameAb = Utf16("AB");
const std::string NameB = Utf16("B");

// Icons, version information, named resources and one text in two languages.
std::vector<pe::ResourceItem> ProgramResources() {
    std::vector<pe::ResourceItem> items{Item(16, 1, 0x409, Version), Item(3, 1, 0x409, Icon), Item(10, 2001, 0, Old),
                                        Item(10, 2001, 0x407, Old)};
    pe::ResourceItem named = Item(10, 0, 0, Icon);
    named.name = {true, 0, NameB};
    items.push_back(named);
    named.name = {true, 0, NameAb};
    named.codePage = 1252;
    items.push_back(named);
    named.type = {true, 0, NameA};
    items.push_back(named);
    return items;
}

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

// What WriteResources gives for `program` with `items`, or the error.
struct Written {
    bool ok = false;
    std::string file;
    pe::ResourceWriteReport report;
    std::string error;
};
Written Write(const std::string& program, const std::vector<pe::ResourceItem>& items, bool removeSignature = false) {
    Written written;
    pe::ResourceWriteOptions options;
    options.removeSignature = removeSignature;
    written.ok = pe::WriteResources(program, Read(program), items, options, written.file, written.report, written.error);
    return written;
}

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
        EXPECT_LE(U32(written.file, ResourceEntry + 4), section.virtualSize);
        EXPECT_GT(U32(written.file, ResourceEntry + 4), section.virtualSize - 0x200);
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
    EXPECT_EQ(U32(written.file, Optional + 64), pe::ImageChecksum(written.file, Optional + 64));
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
    EXPECT_EQ(U32(written.file, Optional + 64), 0u);  // no checksum was set, and none is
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
    const std::uint32_t recordOffset = 0x600 + U32(program, ResourceEntry + 4);
    const std::uint32_t recordRva = 0x2000 + U32(program, ResourceEntry + 4);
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
            Put32(withRecord, Directories + 8 * 6, 0x1000);
            Put32(withRecord, Directories + 8 * 6 + 4, 28);
            Put32(withRecord, 0x400 + 20, c.rva);
            Put32(withRecord, 0x400 + 24, c.offset);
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
    constexpr std::size_t SymbolTablePointer = 0x84 + 8;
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
        {"no room for a section header", SectionTable + 3 * 40, 0x12345678, "no room in the headers"},
        {"a file alignment that is no power of two", Optional + 36, 0x300, "unusual alignment"},
        {"sections aligned below a page", Optional + 32, 0x200, "map the file as it is"},
    };
    for (const Case& c : cases) {
        std::string damaged = program;
        Put32(damaged, c.at, c.value);
        const Written written = Write(damaged, {Item(10, 2001, 0, big)});
        EXPECT_FALSE(written.ok) << c.what;
        EXPECT_NE(written.error.find(c.error), std::string::npos) << c.what << ": " << written.error;
    }
}

// --- patch -------------------------------------------------------------------------------

TEST(Patch, ReplacesTheTextsKeepsEverythingElseAndListsTheChanges) {
    const std::string program = MakeProgram({{".text", "code"}, {".rsrc", ""}}, 1, ProgramResources());
    const std::string catalog = "1 Hello.\n2 New\nlanguage de-DE\n1 Hallo\n";
    std::string patched;
    const CommandResult result = PatchCommand(program, "app.exe", catalog, "texts.catalog", {}, patched);
    ASSERT_EQ(result.status, ExitSuccess) << (result.diagnostics.empty() ? "" : result.diagnostics[0]);
    std::vector<std::string> texts;
    for (const ExtractedText& text : ExtractTexts(Read(patched))) {
        texts.push_back(std::to_string(text.setNumber) + " " + std::to_string(text.language) + " " + text.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"1 0 Hello.", "1 1031 Hallo", "2 0 New"}));
    std::vector<std::string> kept;
    for (const std::string& line : Listing(Tree(patched))) {
        if (line.rfind("10/20", 0) != 0) kept.push_back(line);
    }
    std::vector<std::string> before;
    for (const std::string& line : Listing(Tree(program))) {
        if (line.rfind("10/20", 0) != 0) before.push_back(line);
    }
    EXPECT_EQ(kept, before);

    PatchChoices dryRun;
    dryRun.dryRun = true;
    std::string listing;
    ASSERT_EQ(PatchCommand(program, "app.exe", "1 Hello.\n2 New\nlanguage de-DE\n1 Hallo\n", "texts.catalog", dryRun, listing).status,
              ExitSuccess);
    const std::string oldText = ExtractTexts(Read(program))[0].text;
    EXPECT_EQ(listing, "app.exe: 1 added, 2 replaced, 0 removed, 0 unchanged; the resources would be rebuilt in place in .rsrc\n"
                       "  replaced  set 1 neutral: " + oldText + " -> Hello.\n"
                       "  replaced  set 1 de-DE: " + oldText + " -> Hallo\n"
                       "  added     set 2 neutral: New\n");
    ASSERT_EQ(PatchCommand(patched, "app.exe", "1 Hello.\nlanguage de-DE\n1 Hallo\n", "texts.catalog", dryRun, listing).status,
              ExitSuccess);
    EXPECT_EQ(listing, "app.exe: 0 added, 0 replaced, 1 removed, 2 unchanged; the resources would be rebuilt in place in .rsrc\n"
                       "  removed   set 2 neutral: New\n");
}

// Texts the catalog leaves as they are keep their bytes, whatever their encoding: an RCDATA
// resource in the text range that holds other bytes, a text with zero bytes at its end.
TEST(Patch, KeepsTheBytesOfEveryTextItLeavesAsItIs) {
    const std::string plain = std::string("plain rcdata id 3000\0\0", 22);
    const std::string german = Old + std::string("\0\0", 2);
    const std::string program = MakeProgram(
        {{".rsrc", ""}}, 0, {Item(10, 3000, 0, plain), Item(10, 2001, 0x407, german), Item(10, 2001, 0, Old)});
    const std::string catalog = ExtractedCatalog(ExtractTexts(Read(program)), "app.exe");
    std::string output;
    ASSERT_EQ(PatchCommand(program, "app.exe", catalog, "texts.catalog", {}, output).status, ExitSuccess);
    EXPECT_EQ(output, program);  // nothing changes, not even the tree's layout
    PatchChoices dryRun;
    dryRun.dryRun = true;
    ASSERT_EQ(PatchCommand(program, "app.exe", catalog, "texts.catalog", dryRun, output).status, ExitSuccess);
    EXPECT_EQ(output, "app.exe: 0 added, 0 replaced, 0 removed, 3 unchanged; the program would be written as it is\n");

    // One text replaced: the others keep their bytes in the rebuilt tree.
    const std::string edited = "1 Hello.\n" + catalog;
    const std::size_t line = edited.find("\n1 ", 1);
    ASSERT_NE(line, std::string::npos);
    const std::string withHello = edited.substr(0, line + 1) + edited.substr(edited.find('\n', line + 1) + 1);
    PatchChoices allow;
    allow.allowLonger = true;
    const CommandResult result = PatchCommand(program, "app.exe", withHello, "texts.catalog", allow, output);
    ASSERT_EQ(result.status, ExitSuccess) << (result.diagnostics.empty() ? "" : result.diagnostics[0]);
    const std::vector<std::string> tree = Listing(Tree(output));
    EXPECT_NE(std::find(tree.begin(), tree.end(), "10/2001/1031 0: " + german), tree.end());
    EXPECT_NE(std::find(tree.begin(), tree.end(), "10/3000/0 0: " + plain), tree.end());
    EXPECT_EQ(std::find(tree.begin(), tree.end(), "10/2001/0 0: " + Old), tree.end());
}

// A program sized its buffers for the texts it was built with: longer texts are listed, and
// one longer than every text it holds is refused unless the user allows it.
TEST(Patch, ListsLongerTextsAndRefusesTheLongestUnlessAllowed) {
    const std::string program =
        MakeProgram({{".rsrc", ""}}, 0, {Item(10, 2001, 0, "\x10\x20\x30\x40"), Item(10, 2002, 0, "\x10")});
    const std::vector<ExtractedText> held = ExtractTexts(Read(program));
    ASSERT_EQ(held.size(), 2u);
    const std::size_t longest = held[0].text.size();
    ASSERT_GT(longest, held[1].text.size() + 1);
    const std::string fits(longest, 'a');
    const std::string tooLong(longest + 1, 'a');
    struct Case {
        const char* what;
        std::string catalog;
        bool allowLonger;
        ExitStatus status;
        std::vector<std::string> messages;  // each a part of one line, in order
    } cases[] = {
        {"as long as the longest", "1 " + fits + "\n2 " + fits + "\n", false, ExitSuccess,
         {"set 2 neutral has " + std::to_string(longest) + " characters, longer than before (" +
          std::to_string(held[1].text.size()) + ")"}},
        {"longer than every text", "1 " + tooLong + "\n3 " + tooLong + "\n", false, ExitFailure,
         {"set 1 neutral has " + std::to_string(longest + 1) + " characters, more than the longest text the program holds (" +
              std::to_string(longest) + ")",
          "set 3 neutral has", "Give --allow-longer"}},
        {"allowed", "1 " + tooLong + "\n3 " + tooLong + "\n", true, ExitSuccess,
         {"set 1 neutral has " + std::to_string(longest + 1) + " characters, longer than before",
          "set 3 neutral has " + std::to_string(longest + 1) + " characters, more than the longest text the program held"}},
    };
    for (const Case& c : cases) {
        std::string output;
        PatchChoices choices;
        choices.allowLonger = c.allowLonger;
        const CommandResult result = PatchCommand(program, "app.exe", c.catalog, "texts.catalog", choices, output);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(output.empty(), c.status != ExitSuccess) << c.what;
        ASSERT_EQ(result.diagnostics.size(), c.messages.size()) << c.what;
        for (std::size_t k = 0; k < c.messages.size(); ++k) {
            EXPECT_NE(result.diagnostics[k].find(c.messages[k]), std::string::npos) << c.what << ": " << result.diagnostics[k];
        }
    }
}

TEST(Patch, SaysWhenNoUserWillSeeAnAddedText) {
    const std::string program = MakeProgram({{".rsrc", ""}}, 0, {Item(10, 2001, 0, Old), Item(10, 2002, 0x407, Old)});
    const std::string text = ExtractTexts(Read(program))[0].text;
    std::string output;
    const CommandResult result = PatchCommand(
        program, "app.exe", "1 " + text + "\nlanguage de-DE\n1 " + text + "\n2 " + text + "\n", "texts.catalog", {}, output);
    ASSERT_EQ(result.status, ExitSuccess);
    ASSERT_EQ(result.diagnostics.size(), 1u);
    EXPECT_EQ(result.diagnostics[0], "quorlinde: note: app.exe: set 1 de-DE is found by no user (the neutral text comes "
                                     "first): no user will see it");
}

TEST(Patch, ReportsCatalogErrorsAsRcDoesAndDamagedProgramsByName) {
    const std::string program = MakeProgram({{".rsrc", ""}}, 0, ProgramResources());
    std::string output;
    const CommandResult bad = PatchCommand(program, "app.exe", "1 Fine\n1 Twice\n2 a b\n", "texts.catalog", {}, output);
    EXPECT_EQ(bad.status, ExitFailure);
    ASSERT_EQ(bad.diagnostics.size(), 3u);
    EXPECT_EQ(bad.diagnostics[0].rfind("quorlinde: texts.catalog:2:1: duplicate set number 1", 0), 0u) << bad.diagnostics[0];
    EXPECT_EQ(bad.diagnostics[1].rfind("quorlinde: texts.catalog:3:4: character U+0020", 0), 0u) << bad.diagnostics[1];
    EXPECT_EQ(bad.diagnostics[2].rfind("quorlinde: note: ", 0), 0u);
    EXPECT_TRUE(output.empty());

    const CommandResult cut = PatchCommand(program.substr(0, 0x200), "app.exe", "1 Fine\n", "texts.catalog", {}, output);
    EXPECT_EQ(cut.status, ExitFailure);
    ASSERT_EQ(cut.diagnostics.size(), 1u);
    EXPECT_EQ(cut.diagnostics[0].rfind("quorlinde: app.exe: resource", 0), 0u) << cut.diagnostics[0];
}

}  // namespace
