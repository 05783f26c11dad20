// What `quorlinde host PROGRAM --observed FILE` adds to the program's report: the tokens an
// observing build of Quorlinde.dll saw the program pass, for which set numbers and how often,
// and the DLL that fits them, set against what the code analysis found.
#pragma once

#include "tools/program/host_report.h"
#include "tools/program/observed_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct ObservedVerdict {
    std::vector<std::uint32_t> tokens;            // every distinct token passed, in order first seen
    std::optional<std::uint32_t> acceptedToken;   // when every observed token's accepted form is one
    std::string why;                              // why there is none
    bool conflictsWithCode = false;               // the code states another token than was observed
    // No set number observed is one of the program's texts: the file is likely another
    // program's, and vouches for nothing.
    bool otherProgram = false;
};

// Judges `observed` against the program's `report`: the one token a DLL must accept for every
// observed call, and whether the code analysis stated another. Reads its arguments only.
ObservedVerdict JudgeObserved(const HostReport& report, const ObservedCalls& observed);

// The lines the summary ends with: the observation (`fileName` names the file), then the DLL
// line for the observed token (the one HostReportSummary offers) with the command that checks
// a DLL against `programName` and the file, or why there is none, or the conflict with the
// code's token.
std::string ObservedSummary(const HostReport& report, const ObservedCalls& observed, std::string_view fileName,
                            std::string_view programName = "PROGRAM");

// The token a DLL written for the program must accept: the one the code states, unless the
// calls observed contradict it, else the one every observed call passes; nullopt, with `why`,
// when neither vouches for one. `observed` may be absent. Reads its arguments only.
std::optional<std::uint32_t> VouchedToken(const HostReport& report, const ObservedCalls* observed, std::string& why);

// The field "observed" for HostReportJson's `moreFields`: file, calls, every_run_counted,
// pairs (set, token, calls), tokens, accepted_token, note, conflicts_with_code, table_full
// and file_full.
std::string ObservedJsonField(const HostReport& report, const ObservedCalls& observed, std::string_view fileName);

// host --dll with --observed: `program` with the observed token as its own when the code
// states none and every observed call agrees on one, so that the check has a token to go by.
HostReport WithObservedToken(const HostReport& program, const ObservedCalls& observed);

// `check` (CheckDllFits of `dll` against `program`) taken further by what was observed
// (`fileName` names the file): a DLL that refuses a token some observed call passed does not
// fit, and a file that names none of the program's texts cannot confirm a fit. Reads its
// arguments only.
DllCheck CheckObservedCalls(const DllCheck& check, const HostReport& program, const HostReport& dll, const ObservedCalls& observed,
                            std::string_view fileName);

}  // namespace quorlinde
