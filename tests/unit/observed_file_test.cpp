// The observed file, both ways: the lines the observing DLL writes (library/observed_lines)
// read back by the tool to the same pairs and counts; lines no DLL writes refused with the
// line's number; and the verdict host --observed draws, set against the code's token.
#include "library/observed_format.h"
#include "library/observed_lines.h"
#include "tools/program/observed_file.h"
#include "tools/program/observed_report.h"

#include <gtest/gtest.h>

#include <climits>

namespace quorlinde {
namespace {

std::string Seen(std::int32_t set, std::uint32_t token) {
    char line[ObservedLineCapacity];
    return std::string(line, FormatSeenLine(line, set, token));
}

std::string Calls(std::int32_t set, std::uint32_t token, std::uint32_t calls) {
    char line[ObservedLineCapacity];
    return std::string(line, FormatCallsLine(line, set, token, calls));
}

ObservedCalls Parsed(const std::string& text) {
    std::string error;
    const std::optional<ObservedCalls> observed = ParseObservedFile(text, "observed.txt", error);
    EXPECT_TRUE(observed) << error;
    return observed.value_or(ObservedCalls{});
}

TEST(ObservedFile, WhatTheDllWritesReadsBackAsItsPairsAndCounts) {
    struct Case {
        std::int32_t set;
        std::uint32_t token;
        std::uint32_t calls;
    };
    const Case cases[] = {{0, 0, 1},          {1, 0x2468ACE0u, 7},        {-1, 0xFFFFFFFFu, 0xFFFFFFFFu},
                          {INT32_MIN, 1, 0},  {INT32_MAX, 0x80000000u, 2}, {-1999, 0x0000004Eu, 1000000}};
    std::string text = ObservedHeading;
    for (const Case& c : cases) text += Seen(c.set, c.token);
    text += ObservedTableFullLine + std::string("\n");
    for (const Case& c : cases) text += Calls(c.set, c.token, c.calls);
    const ObservedCalls observed = Parsed(text);
    ASSERT_EQ(observed.pairs.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(observed.pairs[i].setNumber, cases[i].set);
        EXPECT_EQ(observed.pairs[i].token, cases[i].token);
        EXPECT_EQ(observed.pairs[i].calls, cases[i].calls);
    }
    EXPECT_TRUE(EveryRunCounted(observed));
    EXPECT_TRUE(observed.tableFull);
    EXPECT_FALSE(observed.fileFull);
    EXPECT_EQ(Calls(INT32_MIN, 0xFFFFFFFFu, 0xFFFFFFFFu), "calls -2147483648 0xFFFFFFFF 4294967295\n");
    EXPECT_LT(Calls(INT32_MIN, 0xFFFFFFFFu, 0xFFFFFFFFu).size(), ObservedLineCapacity);
}

// Each process appends its own lines: counts add up, and a run that saw a pair but ended
// without counting leaves the total a lower bound.
TEST(ObservedFile, RunsAddUpAndARunWithoutCountsIsNoted) {
    const std::string twoRuns = Seen(1, 0x10) + Calls(1, 0x10, 3) + Seen(1, 0x10) + Seen(2, 0x10) + Calls(2, 0x10, 1) +
                                Calls(1, 0x10, 4) + ObservedFileFullLine + "        \n";
    const ObservedCalls counted = Parsed(twoRuns);
    ASSERT_EQ(counted.pairs.size(), 2u);
    EXPECT_EQ(counted.pairs[0].calls, 7u);
    EXPECT_EQ(TotalCalls(counted), 8u);
    EXPECT_TRUE(EveryRunCounted(counted));
    EXPECT_TRUE(counted.fileFull);

    // A run that saw a pair and wrote no count (killed, or crashed) made at least that call.
    const ObservedCalls crashed = Parsed(Seen(1, 0x10) + Calls(1, 0x10, 3) + Seen(1, 0x10));
    EXPECT_EQ(TotalCalls(crashed), 4u);
    EXPECT_FALSE(EveryRunCounted(crashed));
    const ObservedCalls killed = Parsed(Seen(1, 0x10) + Seen(2, 0x10) + Seen(3, 0x10) + Seen(4, 0x20));
    EXPECT_EQ(TotalCalls(killed), 4u);
    EXPECT_EQ(CallsAtLeast(killed.pairs[3]), 1u);
}

// At the file's cap, a run that ended normally could not write its counts: the summary says
// the cap was reached, not that a run did not end normally.
TEST(ObservedReport, TheSummarySaysWhyCountsAreMissing) {
    const HostReport report;
    const std::string killed = ObservedSummary(report, Parsed(Seen(1, 0x10) + Seen(2, 0x10)), "f");
    EXPECT_NE(killed.find("did not end normally"), std::string::npos) << killed;
    EXPECT_NE(killed.find("at least 2 calls"), std::string::npos) << killed;
    const std::string capped = ObservedSummary(report, Parsed(Seen(1, 0x10) + Seen(2, 0x10) + ObservedFileFullLine + "  \n"), "f");
    EXPECT_EQ(capped.find("did not end normally"), std::string::npos) << capped;
    EXPECT_NE(capped.find("reached its cap"), std::string::npos) << capped;
}

// A DLL that fits the program is not confirmed by a file whose calls name none of its texts.
// Calls observed where the code analysis found none: the summary says the two disagree.
// A token's set numbers are listed in order, whatever order the runs passed them in.
TEST(ObservedReport, SetNumbersAreListedInOrder) {
    HostReport report;
    for (const int set : {-5, 2, 7}) report.texts.push_back({set, 0, 0, 0, "text"});
    const std::string summary = ObservedSummary(report, Parsed(Seen(7, 0x10u) + Seen(-5, 0x10u) + Seen(2, 0x10u)), "f");
    EXPECT_NE(summary.find("token 0x00000010: sets -5, 2, 7;"), std::string::npos) << summary;
}

TEST(ObservedReport, CallsObservedWhereTheCodeShowsNoneAreNoted) {
    HostReport noCall;
    noCall.code.analysed = true;
    const std::string seen = ObservedSummary(noCall, Parsed(Seen(1, 0x1000u)), "f");
    EXPECT_NE(seen.find("found no call of LoadStrings, but the program made these"), std::string::npos) << seen;
    const std::string none = ObservedSummary(noCall, Parsed(ObservedHeading), "f");
    EXPECT_EQ(none.find("found no call"), std::string::npos) << none;
}

TEST(ObservedReport, AFileOfAnotherProgramConfirmsNoFit) {
    HostReport program;
    for (const int set : {1, 2, 3}) program.texts.push_back({set, 0, 0, 0, "text"});
    HostReport dll;
    dll.acceptedToken = 0x1000u;
    const DllCheck fits{};
    EXPECT_EQ(CheckObservedCalls(fits, program, dll, Parsed(Seen(2, 0x1000u)), "f").verdict, DllCheck::Verdict::Fits);
    const DllCheck other = CheckObservedCalls(fits, program, dll, Parsed(Seen(40, 0x1000u)), "f");
    EXPECT_EQ(other.verdict, DllCheck::Verdict::CannotCheck);
    EXPECT_NE(other.why.find("another program's"), std::string::npos) << other.why;
}

TEST(ObservedFile, LinesNoObservingDllWritesAreRefusedWithTheirNumber) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"seen 1 0x1234\n", "observed.txt:1: expected 'seen <set number> 0x<token>'"},
        {"# heading\nseen 1 0x0000abcd\n", "observed.txt:2: expected 'seen"},
        {"seen 1 0x00000002 5\n", "observed.txt:1: expected 'seen"},
        {"seen 2147483648 0x00000002\n", "observed.txt:1: expected 'seen"},
        {"seen -2147483649 0x00000002\n", "observed.txt:1: expected 'seen"},
        {"seen  1 0x00000002\n", "observed.txt:1: expected 'seen"},
        {"calls 1 0x00000002 3\n", "observed.txt:1: counts a pair no earlier line says was seen"},
        {"seen 1 0x00000002\ncalls 1 0x00000002 4294967296\n", "observed.txt:2: expected 'calls <set number>"},
        {"seen 1 0x00000002\ncalls 1 0x00000002\n", "observed.txt:2: expected 'calls"},
        {"seen 1 0x00000002", "observed.txt:1: the last line has no line end"},
        {"seen 1 0x00000002\r\n", "observed.txt:1: expected 'seen"},
        {"MZ\x01\n", "observed.txt:1: not a line an observing Quorlinde.dll writes: 'MZ\\x01'"},
        {"table-full \n", "observed.txt:1: not a line"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseObservedFile(c.text, "observed.txt", error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

TEST(ObservedReport, OneTokenAcceptedFormGivesTheDllAndTheCodeConfirmsOrConflicts) {
    HostReport unknown;
    for (const int set : {1, 2, 3}) unknown.texts.push_back({set, 0, 0, 0, "text"});
    HostReport known = unknown;
    known.acceptedToken = 0x2468ACE0u;
    const HostReport textless;
    const struct {
        const HostReport* report;
        std::string file;
        std::optional<std::uint32_t> accepted;
        bool conflict;
        const char* why;
    } cases[] = {
        {&unknown, Seen(1, 0x2468ACE0u) + Seen(2, 0x2468ACE1u), 0x2468ACE0u, false, ""},
        {&known, Seen(1, 0x2468ACE1u), 0x2468ACE0u, false, ""},
        {&known, Seen(1, 0x1000u), 0x1000u, true, ""},
        {&known, Seen(1, 0x2468ACE0u) + Seen(1, 0x1000u), std::nullopt, true, "the calls observed pass different tokens"},
        {&unknown, Seen(1, 0x1000u) + Seen(3, 0x2000u), std::nullopt, false,
         "the calls observed pass different tokens: 0x00001000, 0x00002000"},
        // Two tokens that differ only in the ignored low bit are one token to list.
        {&unknown, Seen(1, 0x6B1D2E41u) + Seen(2, 0x6B1D2E40u) + Seen(3, 0x2C3D4E50u), std::nullopt, false,
         "the calls observed pass different tokens: 0x6B1D2E40, 0x2C3D4E50"},
        {&unknown, ObservedHeading, std::nullopt, false, "no call of LoadStrings was observed"},
        // Sets the program holds no text for: another program's file, which vouches for nothing.
        {&unknown, Seen(40, 0x1000u) + Seen(44, 0x1000u), std::nullopt, false,
         "the calls observed name sets 40 to 44, none of them among this program's texts (sets 1 to 3)"},
        {&known, Seen(40, 0x1000u), std::nullopt, false, "the calls observed name set 40, none of them"},
        // A program without texts of its own (they may be in another module): the file counts.
        {&textless, Seen(40, 0x1000u), 0x1000u, false, ""},
    };
    for (const auto& c : cases) {
        const ObservedVerdict verdict = JudgeObserved(*c.report, Parsed(c.file));
        EXPECT_EQ(verdict.acceptedToken, c.accepted) << c.file;
        EXPECT_EQ(verdict.conflictsWithCode, c.conflict) << c.file;
        EXPECT_EQ(verdict.why.rfind(c.why, 0), 0u) << c.file << " gave: " << verdict.why;
    }
}

}  // namespace
}  // namespace quorlinde
