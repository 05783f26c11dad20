// patch replaces exactly the texts, keeps every other resource and the bytes of texts it
// leaves, lists its changes in a dry run, and reports catalog errors as rc does.
#include "tests/unit/resource_program.h"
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
using namespace quorlinde::test;

TEST(Patch, ReplacesTheTextsKeepsEverythingElseAndListsTheChanges) {
    // Sections .text and .rsrc are built around ProgramResources(), so the later listings can
    // compare every resource that is not a text.
    const std::string program = MakeProgram({{".text", "code"}, {".rsrc", ""}}, 1, ProgramResources());
    // Each line gives a set number and its text; after "language de-DE" the lines fill that
    // language, so this sets 1 and 2 in neutral and 1 in de-DE.
    const std::string catalog = "1 Hello.\n2 New\nlanguage de-DE\n1 Hallo\n";
    std::string patched;
    const CommandResult result = PatchCommand(program, "app.exe", catalog, "texts.catalog", {}, patched);
    ASSERT_EQ(result.status, ExitSuccess) << (result.diagnostics.empty() ? "" : result.diagnostics[0]);
    std::vector<std::string> texts;
    for (const ExtractedText& text : ExtractTexts(Read(patched))) {
        texts.push_back(std::to_string(text.setNumber) + " " + std::to_string(text.language) + " " + text.text);
    }
    // ExtractTexts reports de-DE as language 1031 and neutral as 0, in the order set then
    // language; set 2 shows as added.
    EXPECT_EQ(texts, (std::vector<std::string>{"1 0 Hello.", "1 1031 Hallo", "2 0 New"}));
    std::vector<std::string> kept;
    // Texts are type 10 resources with identifiers 2000 plus the set number (2001, 2002), so
    // dropping lines that start "10/20" leaves every other resource for comparison with the
    // original.
    for (const std::string& line : Listing(Tree(patched))) {
        if (line.rfind("10/20", 0) != 0) kept.push_back(line);
    }
    std::vector<std::string> before;
    for (const std::string& line : Listing(Tree(program))) {
        if (line.rfind("10/20", 0) != 0) before.push_back(line);
    }
    EXPECT_EQ(kept, before);

    // A dry run writes the change listing to its output in place of a program.
    PatchChoices dryRun;
    dryRun.dryRun = true;
    std::string listing;
    ASSERT_EQ(PatchCommand(program, "app.exe", "1 Hello.\n2 New\nlanguage de-DE\n1 Hallo\n", "texts.catalog", dryRun, listing).status,
              ExitSuccess);
    // Both set 1 texts are reported as replaced from this same text, so the program holds one text
    // in both languages.
    const std::string oldText = ExtractTexts(Read(program))[0].text;
    EXPECT_EQ(listing, "app.exe: 1 added, 2 replaced, 0 removed, 0 unchanged; the resources would be rebuilt in place in .rsrc\n"
                       "  replaced  set 1 neutral: " + oldText + " -> Hello.\n"
                       "  replaced  set 1 de-DE: " + oldText + " -> Hallo\n"
                       "  added     set 2 neutral: New\n");
    // Running again on the patched program without set 2 gives one removal and counts the other
    // two texts as unchanged.
    ASSERT_EQ(PatchCommand(patched, "app.exe", "1 Hello.\nlanguage de-DE\n1 Hallo\n", "texts.catalog", dryRun, listing).status,
              ExitSuccess);
    EXPECT_EQ(listing, "app.exe: 0 added, 0 replaced, 1 removed, 2 unchanged; the resources would be rebuilt in place in .rsrc\n"
                       "  removed   set 2 neutral: New\n");
}

// Texts the catalog leaves as they are keep their bytes, whatever their encoding: an RCDATA
// resource in the text range that holds other bytes, a text with zero bytes at its end.
TEST(Patch, KeepsTheBytesOfEveryTextItLeavesAsItIs) {
    // The length is given because the literal holds zero bytes, which the const char* constructor
    // would stop at.
    const std::string plain = std::string("plain rcdata id 3000\0\0", 22);
    const std::string german = Old + std::string("\0\0", 2);
    const std::string program = MakeProgram(
        {{".rsrc", ""}}, 0, {Item(10, 3000, 0, plain), Item(10, 2001, 0x407, german), Item(10, 2001, 0, Old)});
    // Feeding back exactly what was extracted must leave every resource as it was.
    const std::string catalog = ExtractedCatalog(ExtractTexts(Read(program)), "app.exe");
    std::string output;
    ASSERT_EQ(PatchCommand(program, "app.exe", catalog, "texts.catalog", {}, output).status, ExitSuccess);
    EXPECT_EQ(output, program);  // nothing changes, not even the tree's layout
    PatchChoices dryRun;
    dryRun.dryRun = true;
    ASSERT_EQ(PatchCommand(program, "app.exe", catalog, "texts.catalog", dryRun, output).status, ExitSuccess);
    // With nothing changed the program is written as it is, where the first test's dry runs report
    // a rebuild in .rsrc; the RCDATA at 3000 is counted with the texts.
    EXPECT_EQ(output, "app.exe: 0 added, 0 replaced, 0 removed, 3 unchanged; the program would be written as it is\n");

    // One text replaced: the others keep their bytes in the rebuilt tree.
    const std::string edited = "1 Hello.\n" + catalog;
    // The search starts after index 0 and finds the newline before the first later line that
    // begins "1 ".
    const std::size_t line = edited.find("\n1 ", 1);
    ASSERT_NE(line, std::string::npos);
    // Keeping up to that newline and resuming after the next one drops that line, so "1 Hello." is
    // the only neutral set 1 line left.
    const std::string withHello = edited.substr(0, line + 1) + edited.substr(edited.find('\n', line + 1) + 1);
    PatchChoices allow;
    // allowLonger keeps the length check from refusing "Hello.".
    allow.allowLonger = true;
    const CommandResult result = PatchCommand(program, "app.exe", withHello, "texts.catalog", allow, output);
    ASSERT_EQ(result.status, ExitSuccess) << (result.diagnostics.empty() ? "" : result.diagnostics[0]);
    const std::vector<std::string> tree = Listing(Tree(output));
    // The de-DE text keeps its two trailing zero bytes in the rebuilt tree, and the RCDATA at 3000
    // its own bytes.
    EXPECT_NE(std::find(tree.begin(), tree.end(), "10/2001/1031 0: " + german), tree.end());
    EXPECT_NE(std::find(tree.begin(), tree.end(), "10/3000/0 0: " + plain), tree.end());
    // Only the neutral set 1 resource lost its old bytes.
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
    // held[1] is at least two characters shorter than the longest, so a text of the longest length
    // is still longer than set 2's.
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
    // Cases: set 2 at the longest length passes with a note; sets 1 and 3 one character over fail
    // with two errors and a hint; allowLonger turns that failure into two notes.
    for (const Case& c : cases) {
        std::string output;
        PatchChoices choices;
        choices.allowLonger = c.allowLonger;
        const CommandResult result = PatchCommand(program, "app.exe", c.catalog, "texts.catalog", choices, output);
        EXPECT_EQ(result.status, c.status) << c.what;
        // Output is written only on success.
        EXPECT_EQ(output.empty(), c.status != ExitSuccess) << c.what;
        ASSERT_EQ(result.diagnostics.size(), c.messages.size()) << c.what;
        for (std::size_t k = 0; k < c.messages.size(); ++k) {
            // Each expected message need only appear inside its diagnostic, in the same order.
            EXPECT_NE(result.diagnostics[k].find(c.messages[k]), std::string::npos) << c.what << ": " << result.diagnostics[k];
        }
    }
}

// Longer is measured in characters, as the program's buffer holds them, not in encoded bytes:
// "mentness" (8 characters, 2 bytes) is longer than "inging" (6 characters, 2 bytes).
TEST(Patch, MeasuresLongerInCharactersNotEncodedBytes) {
    // Two encoded bytes stand for six characters.
    const std::string program = MakeProgram({{".rsrc", ""}}, 0, {Item(10, 2001, 0, "\x0B\x0B")});
    ASSERT_EQ(ExtractTexts(Read(program)).front().text, "inging");
    std::string output;
    const CommandResult result = PatchCommand(program, "app.exe", "1 mentness\n", "texts.catalog", PatchChoices{}, output);
    EXPECT_EQ(result.status, ExitFailure);
    ASSERT_FALSE(result.diagnostics.empty());
    // Eight characters against six fail although both take two bytes.
    EXPECT_NE(result.diagnostics.front().find("8 characters, more than the longest text the program holds (6)"), std::string::npos)
        << result.diagnostics.front();
}

TEST(Patch, SaysWhenNoUserWillSeeAnAddedText) {
    // Set 1 exists only in neutral, and set 2 only in de-DE.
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
    // Errors are followed by a note, and no program is written.
    EXPECT_EQ(bad.diagnostics[2].rfind("quorlinde: note: ", 0), 0u);
    EXPECT_TRUE(output.empty());

    // Cutting the program to 0x200 bytes damages it; the error names app.exe, not the catalog.
    const CommandResult cut = PatchCommand(program.substr(0, 0x200), "app.exe", "1 Fine\n", "texts.catalog", {}, output);
    EXPECT_EQ(cut.status, ExitFailure);
    ASSERT_EQ(cut.diagnostics.size(), 1u);
    EXPECT_EQ(cut.diagnostics[0].rfind("quorlinde: app.exe: resource", 0), 0u) << cut.diagnostics[0];
}

}  // namespace
