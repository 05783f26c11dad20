// The code analysis works within a budget: instructions in all, instructions in one function,
// and steps of one function's fixed point. Whichever runs out, the findings say so, and a
// report that stopped there gives no accepted token, whatever the calls it did follow pass;
// so does the search for delay-load descriptors that GNU ld leaves without a directory, whose
// found descriptors count as the program's. The programs are 32-bit code written here byte
// by byte.
#include "pe/pe_file.h"
#include "tests/support/code_image.h"
#include "tests/support/read_program.h"
#include "tests/support/x86_code.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"
#include "tools/analysis/program_analysis.h"
#include "tools/program/host_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorlinde;
using namespace quorlinde::testing;

// As much as `host` gives a whole program.
constexpr std::uint64_t WholeBudget = std::uint64_t{1} << 25;

// The 32-bit program whose code `write` writes, given LoadStrings' slot (whose address
// depends on the code's size only).
std::string X86Program(const std::function<void(X86Code&, std::uint64_t slot)>& write) {
    X86Code sized;
    write(sized, 0);
    const std::uint64_t slot = ImportSlotAddress(MachineX86, sized.Assembled().size(), ImportedFunction::LoadStrings);
    X86Code code;
    write(code, slot);
    return CodeImage(MachineX86, code.Assembled());
}

// main passes 0x1000 to a wrapper that calls LoadStrings with its argument; then it calls
// `far`, which passes 0x2000 to the same wrapper after `nops` other instructions.
std::string TwoCallersOfAWrapper(std::size_t nops) {
    return X86Program([nops](X86Code& code, std::uint64_t slot) {
        code.PushImmediate(0x1000).Call("wrapper").Bytes({0x83, 0xC4, 0x04});  // add esp, 4
        code.Call("far").Return();
        code.Label("wrapper").Bytes({0xFF, 0x74, 0x24, 0x04});  // push dword [esp+4]: the token
        code.Bytes({0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00}).CallThroughSlot(slot).Return();
        code.Label("far").Nops(nops).PushImmediate(0x2000).Call("wrapper").Bytes({0x83, 0xC4, 0x04}).Return();
    });
}

// A loop that copies each of `slots` stack slots from the next one, the last from one never
// written: each time round, one more slot becomes unknown, so the fixed point takes `slots`
// rounds of the loop's 2 x `slots` instructions.
std::string SlotChain(std::uint32_t slots) {
    return X86Program([slots](X86Code& code, std::uint64_t) {
        code.Bytes({0x81, 0xEC}).Word(0x4000);  // sub esp, 0x4000
        for (std::uint32_t i = 0; i < slots; ++i) code.Bytes({0xC7, 0x84, 0x24}).Word(4 * i).Word(1);  // mov dword [esp+4i], 1
        code.Label("loop");
        for (std::uint32_t i = 0; i < slots; ++i) {
            code.Bytes({0x8B, 0x84, 0x24}).Word(4 * (i + 1));  // mov eax, [esp+4(i+1)]
            code.Bytes({0x89, 0x84, 0x24}).Word(4 * i);        // mov [esp+4i], eax
        }
        const std::size_t loopBytes = 14 * static_cast<std::size_t>(slots) + 6;
        code.Bytes({0x0F, 0x85}).Word(static_cast<std::uint32_t>(-static_cast<std::int64_t>(loopBytes)));  // jnz loop
        code.Bytes({0x81, 0xC4}).Word(0x4000).Return();  // add esp, 0x4000
    });
}

bool StoppedAtBudget(const std::string& file, std::uint64_t budget) {
    const ReadProgram read(file);
    return read.Isa() != nullptr && analysis::AnalyseProgram(read.Program(), *read.Isa(), budget).stoppedAtBudget;
}

TEST(AnalysisBudget, EachLimitStopsTheAnalysisAndSaysSo) {
    const struct {
        const char* what;
        std::string program;
        std::uint64_t budget;
        bool stopped;
    } cases[] = {
        {"a small program, with budget enough", TwoCallersOfAWrapper(16), WholeBudget, false},
        {"a small program, with no budget", TwoCallersOfAWrapper(16), 0, true},
        {"a small program, with too little budget", TwoCallersOfAWrapper(16), 20, true},
        // A function holds at most 2^18 instructions.
        {"a function of 0x50000 instructions", TwoCallersOfAWrapper(0x50000), WholeBudget, true},
        {"a short loop's fixed point", SlotChain(16), WholeBudget, false},
        // 1024 rounds of 2049 instructions: more than the 2^20 steps one function may take.
        {"a long loop's fixed point", SlotChain(1024), WholeBudget, true},
    };
    for (const auto& row : cases) EXPECT_EQ(StoppedAtBudget(row.program, row.budget), row.stopped) << row.what;
}

// Without its stop, the report would vouch for 0x1000: the one call of the wrapper it
// followed passes that, and the other, in the function it could not finish, is not seen.
TEST(AnalysisBudget, AReportThatStoppedGivesNoAcceptedTokenAndSaysWhy) {
    const struct {
        std::size_t nops;
        std::string note;
        bool stopped;
    } cases[] = {
        {16, "tokens disagree: 0x00001000, 0x00002000", false},
        {0x50000, "analysis stopped at its budget", true},
    };
    for (const auto& row : cases) {
        const std::string file = TwoCallersOfAWrapper(row.nops);
        pe::PeFile image;
        std::string error;
        ASSERT_TRUE(pe::ReadPeFile(file, image, error)) << error;
        const HostReport report = ReportHost(image, file);
        EXPECT_EQ(report.code.stoppedAtBudget, row.stopped) << row.nops;
        EXPECT_EQ(report.acceptedToken, std::nullopt) << row.nops;
        EXPECT_EQ(report.acceptedTokenNote, row.note) << row.nops;
        const std::string json = HostReportJson(report);
        EXPECT_NE(json.find(std::string("\"stopped_at_budget\": ") + (row.stopped ? "true" : "false")), std::string::npos)
            << json;
        EXPECT_NE(json.find("\"accepted_token\": null,\n  \"accepted_token_note\": \"" + row.note + "\""), std::string::npos)
            << json;
        if (row.stopped) {
            const std::string summary = HostReportSummary(report, "far.exe");
            EXPECT_NE(summary.find("\nNo DLL to build: analysis stopped at its budget.\n"), std::string::npos) << summary;
        }
    }
}

// A program that delay-loads LoadStrings from "quorlinde" (LoadLibrary's spelling of
// Quorlinde.dll) through a descriptor its code section holds, as GNU ld leaves it: no
// delay-load directory, the import directory's library renamed. `damaged` descriptors of the
// same library, whose name tables lie in no section, come first.
std::string DelayLoadWithoutDirectory(std::uint32_t damaged) {
    auto write = [damaged](X86Code& code, std::uint32_t importRva, std::uint32_t size) {
        // Where the descriptors' tables follow them, by relative address.
        const std::uint32_t tables = CodeRva + size - 28;
        const std::uint32_t slot = tables + 8;
        code.PushImmediate(0x2468ACE0).Bytes({0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00});
        code.CallThroughSlot(CodeImageBase(MachineX86) + slot).Return().Nops(6);  // to a multiple of 4
        auto descriptor = [&](std::uint32_t names) {
            code.Word(1).Word(tables + 16).Word(tables + 12).Word(slot).Word(names).Word(0).Word(0).Word(0);
        };
        for (std::uint32_t i = 0; i < damaged; ++i) descriptor(importRva + 0x800);
        descriptor(tables);
        // The name table (LoadStrings' hint and name in the import section), the slot, the
        // module handle, the library's name.
        code.Word(importRva + 200).Word(0).Word(0).Word(0).Bytes({'q', 'u', 'o', 'r', 'l', 'i', 'n', 'd', 'e', 0, 0, 0});
    };
    X86Code sized;
    write(sized, 0, 0);
    const auto size = static_cast<std::uint32_t>(sized.Assembled().size());
    X86Code code;
    write(code, code_image::ImportRva(size), size);
    std::string file = CodeImage(MachineX86, code.Assembled());
    const std::size_t library = file.find("Quorlinde.dll");
    file.replace(library, 13, std::string("Other.dll\0\0\0\0", 13));
    return file;
}

// The delay-load descriptors found without a directory count as the program's: their slot's
// call gives the token. When the search for them stops at its bound, the report says so and
// vouches for no token.
TEST(AnalysisBudget, ADescriptorSearchThatStopsGivesNoAcceptedToken) {
    const struct {
        std::uint32_t damaged;
        std::string loads;
        std::optional<std::uint32_t> accepted;
        std::string note;
    } cases[] = {
        {15, "delay-load", 0x2468ACE0, ""},
        {16, "none", std::nullopt, "analysis stopped at its budget"},
    };
    for (const auto& row : cases) {
        const std::string file = DelayLoadWithoutDirectory(row.damaged);
        pe::PeFile image;
        std::string error;
        ASSERT_TRUE(pe::ReadPeFile(file, image, error)) << error;
        ASSERT_TRUE(image.delayImports.empty());
        const HostReport report = ReportHost(image, file);
        EXPECT_EQ(report.loadsQuorlinde, row.loads) << row.damaged;
        EXPECT_EQ(report.acceptedToken, row.accepted) << row.damaged;
        EXPECT_EQ(report.acceptedTokenNote, row.note) << row.damaged;
        EXPECT_EQ(report.code.stoppedAtBudget, !row.note.empty()) << row.damaged;
    }
}


// main calls each of `functions` functions in turn; each runs `nops` instructions, calls a
// function that returns at once, and then falls into the next (the last returns). Followed
// from each start to the end, the functions would take `functions`^2 / 2 times their code.
std::string FunctionsFallingIntoTheNext(int functions, std::size_t nops) {
    return X86Program([=](X86Code& code, std::uint64_t slot) {
        for (int i = 0; i < functions; ++i) code.Call("f" + std::to_string(i));
        code.Bytes({0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00}).CallThroughSlot(slot).Return();
        code.Label("sink").Return();
        for (int i = 0; i < functions; ++i) code.Label("f" + std::to_string(i)).Nops(nops).Call("sink");
        code.Return();
    });
}

// Code that falls into the start of another function ends its function's graph there: the
// work grows with the code, not with the code times the functions that fall into it.
TEST(AnalysisBudget, AFunctionFallenIntoIsFollowedOnce) {
    constexpr int Functions = 512;
    constexpr std::size_t Nops = 32;
    // Each instruction is decoded a few times (the survey, its graph, its fixed point).
    constexpr std::uint64_t Linear = 8 * Functions * (Nops + 2);
    EXPECT_FALSE(StoppedAtBudget(FunctionsFallingIntoTheNext(Functions, Nops), Linear));
}

// `file` with each of `names` among its imports renamed (same length), so that it imports
// some other function instead.
std::string WithoutImports(std::string file, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::size_t at = file.find(name + '\0');
        EXPECT_NE(at, std::string::npos) << name;
        if (at != std::string::npos) file[at + name.size() - 1] = 'Z';
    }
    return file;
}

// A program that imports neither LoadStrings nor GetProcAddress cannot come by LoadStrings'
// address: host answers at once, without following its code. A function too long to follow
// shows it: followed, it would stop at the bound.
TEST(AnalysisBudget, AProgramThatCannotReachLoadStringsIsAnsweredWithoutFollowingItsCode) {
    const std::string tooLong = TwoCallersOfAWrapper(0x50000);
    const struct {
        const char* what;
        std::vector<std::string> renamed;
        bool followed;
    } cases[] = {
        {"LoadStrings and GetProcAddress imported", {}, true},
        {"GetProcAddress alone imported", {"LoadStrings"}, true},
        {"LoadStrings alone imported", {"GetProcAddress"}, true},
        {"neither imported", {"LoadStrings", "GetProcAddress"}, false},
    };
    for (const auto& row : cases) {
        const std::string file = WithoutImports(tooLong, row.renamed);
        pe::PeFile image;
        std::string error;
        ASSERT_TRUE(pe::ReadPeFile(file, image, error)) << error;
        const HostReport report = ReportHost(image, file);
        EXPECT_TRUE(report.code.analysed) << row.what;
        EXPECT_EQ(report.code.stoppedAtBudget, row.followed) << row.what;
        EXPECT_TRUE(row.followed || (report.code.callSites.empty() && report.code.unresolved.empty())) << row.what;
    }
}

}  // namespace
