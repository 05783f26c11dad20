/*
 * Builds a HostReport from a parsed PE image and renders it as JSON or as a readable summary, and
 * checks whether a DLL fits a program. ReportHost finds delay imports, call sites and texts, then
 * settles the accepted token in one of three ways: an observing build gets a note and no token, a
 * Quorlinde.dll reads its own token, and a host derives it from its calls. For a host,
 * acceptedTokenNote is empty exactly when acceptedToken is set. HostReportJson, HostReportSummary
 * and CheckDllFits only read reports that ReportHost has made.
 */
#include "tools/program/host_report.h"

#include "include/quorlinde_format.h"
#include "library/observed_format.h"
#include "tools/analysis/program.h"
#include "tools/diagnostics.h"
#include "tools/program/carried_dlls.h"
#include "tools/program/report_text.h"
#include "tools/program/token_section.h"

#include <algorithm>

namespace quorlinde {
// The token is printed as 8 hex digits; DIR is left for the user to fill in.
std::string DllCommandLine(std::uint32_t token, pe::Machine machine) {
    return "quorlinde dll --token " + Hex(token, 8) + " --machine " + MachineName(machine) + " -o DIR";
}

// Tries each way in order of precedence: an import by name, an import by ordinal, a delay-load
// import, the code analysis's verdict, and last a string search of the file.
std::string HowItLoadsQuorlinde(const pe::PeFile& image, std::string_view file, const CodeFindings& code) {
    bool byOrdinal = false;
    bool getProcAddress = false;
    for (const pe::Import& import : image.imports) {
        const analysis::LoadStringsImport how = analysis::HowImportNamesLoadStrings(import);
        // Returns at once, so a by-name import wins even over ordinal imports listed elsewhere.
        if (how == analysis::LoadStringsImport::ByName) return "import-by-name";
        if (how == analysis::LoadStringsImport::ByOrdinal) byOrdinal = true;
        if (import.name == "GetProcAddress") getProcAddress = true;
    }
    if (byOrdinal) return "import-by-ordinal";
    for (const pe::Import& import : image.delayImports) {
        if (analysis::ModuleNameIsQuorlinde(import.library)) return "delay-load";
    }
    // When the code was analysed, its verdict replaces the string search below.
    if (code.analysed) return code.loadsAtRunTime ? "run-time" : "none";
    // The 12-byte view includes the terminating NUL, so only a NUL-ended "LoadStrings" matches,
    // not a longer name such as "LoadStringsEx". Both this and a GetProcAddress import are needed.
    if (getProcAddress && file.find(std::string_view("LoadStrings\0", 12)) != std::string_view::npos) return "run-time";
    return "none";
}

namespace {

// Why a host's calls give no token to build with; empty when they give one.
std::string WhyNoAcceptedToken(const HostReport& report) {
    // The checks run in a fixed order. An empty result means the analysis finished, the tokens
    // agree, every call's token is known, every use was followed and at least one call was found.
    if (!report.code.analysed) return "the calls were not looked for (" + report.code.why + ")";
    if (report.code.stoppedAtBudget) return "analysis stopped at its budget";
    const std::size_t unfollowed = report.code.unresolved.size();
    std::size_t tokenUnknown = 0;
    for (const CallSite& site : report.code.callSites) tokenUnknown += site.everyPathKnown ? 0 : 1;
    const std::vector<std::uint32_t> accepted = DistinctAcceptedTokens(report.tokens);
    // Disagreement is judged on the accepted tokens that the calls' tokens map to, and it outranks
    // the counts below.
    if (accepted.size() > 1) return "tokens disagree: " + TokenList(accepted);
    // A call found whose token is not known is not a call the analysis lost: say which it is.
    std::string why;
    if (tokenUnknown != 0) {
        // Both counts can join, as in "2 calls' tokens are not known, and 1 use of LoadStrings
        // could not be followed".
        why = std::to_string(tokenUnknown) + (tokenUnknown == 1 ? " call's token is not known" : " calls' tokens are not known");
    }
    if (unfollowed != 0) {
        why += (why.empty() ? "" : ", and ") + std::to_string(unfollowed) +
               (unfollowed == 1 ? " use of LoadStrings could not be followed" : " uses of LoadStrings could not be followed");
    }
    if (!why.empty()) return why;
    if (report.code.callSites.empty()) return "no call of LoadStrings was found";
    return "";
}

}  // namespace

HostReport ReportHost(const pe::PeFile& read, std::string_view file) {
    // GNU ld leaves the delay-load directory empty: the descriptors that mingw-w64's
    // delay-load import library put among the sections stand for it.
    const pe::FoundDelayImports found = read.delayImports.empty()
                                            ? pe::FindDelayImports(file, read, analysis::ModuleNameIsQuorlinde)
                                            : pe::FoundDelayImports{};
    // The image is copied only when delay imports were found by searching; otherwise `image` below
    // refers to `read` itself.
    pe::PeFile withFound;
    if (!found.imports.empty()) {
        withFound = read;
        withFound.delayImports = found.imports;
    }
    const pe::PeFile& image = found.imports.empty() ? read : withFound;
    HostReport report;
    report.machine = image.machine;
    report.isQuorlindeDll = IsQuorlindeDll(image);
    report.code = FindCallSites(image, file);
    // Descriptors past the search's bound were not looked for: their calls neither.
    if (found.stopped) report.code.stoppedAtBudget = true;
    // A Quorlinde.dll is not a host, so its own loading is reported as "none".
    report.loadsQuorlinde = report.isQuorlindeDll ? "none" : HowItLoadsQuorlinde(image, file, report.code);
    report.texts = ExtractTexts(image);
    report.isObservingDll = IsObservingDll(image);
    // An observing build returns early with no accepted token and no collected tokens.
    if (report.isObservingDll) {
        report.acceptedTokenNote = "an observing build accepts every token";
        return report;
    }
    if (report.isQuorlindeDll) {
        // The token's own section first; an older build keeps it in its code only.
        report.acceptedToken = ReadDllAcceptedToken(image, file, report.acceptedTokenNote);
        // Falls back to the token the code analysis found and clears the section reader's note,
        // since a token is now known; otherwise the analysis's note is added to it.
        if (!report.acceptedToken && report.code.dllAcceptedToken) {
            report.acceptedToken = report.code.dllAcceptedToken;
            report.acceptedTokenNote.clear();
        } else if (!report.acceptedToken && !report.code.dllTokenNote.empty()) {
            report.acceptedTokenNote += ", and " + report.code.dllTokenNote;
        }
        return report;
    }
    // Collects tokens in first-seen order without duplicates, so `front()` below is the first
    // call's first token.
    for (const CallSite& site : report.code.callSites) {
        for (const std::uint32_t token : site.tokens) {
            if (std::find(report.tokens.begin(), report.tokens.end(), token) == report.tokens.end()) {
                report.tokens.push_back(token);
            }
        }
    }
    report.acceptedTokenNote = WhyNoAcceptedToken(report);
    // Reached only when WhyNoAcceptedToken found no reason against a token;
    // QUORLINDE_ACCEPTED_TOKEN derives the accepted token from that first token.
    if (report.acceptedTokenNote.empty()) report.acceptedToken = QUORLINDE_ACCEPTED_TOKEN(report.tokens.front());
    return report;
}

// `moreFields` is pasted in before the closing brace, so when it is not empty it must begin with a
// comma to keep the JSON valid.
std::string HostReportJson(const HostReport& report, std::string_view moreFields) {
    std::string json = "{\n  \"machine\": " + JsonString(MachineName(report.machine)) +
                       ",\n  \"loads_quorlinde\": " + JsonString(report.loadsQuorlinde) +
                       ",\n  \"is_quorlinde_dll\": " + (report.isQuorlindeDll ? "true" : "false") +
                       (report.isObservingDll ? ",\n  \"observing_dll\": true" : "") +
                       ",\n  \"code_analysed\": " + (report.code.analysed ? "true" : "false");
    if (!report.code.analysed) json += ",\n  \"code_note\": " + JsonString(report.code.why);
    json += ",\n  \"call_sites\": [";
    // The first element follows a newline and each later one a comma and newline; the closing
    // bracket goes on its own line, and an empty array stays "[]".
    for (std::size_t i = 0; i < report.code.callSites.size(); ++i) {
        const CallSite& site = report.code.callSites[i];
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"address\": " + JsonString(Hex(site.address, 8)) +
                ", \"token\": " + JsonToken(site.token);
        if (site.tailCall) json += ", \"tail_call\": true";
        // "how" is written only for a known token; a call whose token is not known lists its
        // candidate "tokens" instead, when it has any.
        if (site.token) json += ", \"how\": " + JsonString(site.how);
        if (!site.token && !site.tokens.empty()) json += ", \"tokens\": " + JsonTokens(site.tokens);
        if (!site.note.empty()) json += ", \"note\": " + JsonString(site.note);
        json += "}";
    }
    json += report.code.callSites.empty() ? "]" : "\n  ]";
    json += ",\n  \"unresolved\": [";
    for (std::size_t i = 0; i < report.code.unresolved.size(); ++i) {
        const UnresolvedUse& use = report.code.unresolved[i];
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"address\": " + JsonString(Hex(use.address, 8)) +
                ", \"reason\": " + JsonString(use.reason) + "}";
    }
    json += report.code.unresolved.empty() ? "]" : "\n  ]";
    json += ",\n  \"stopped_at_budget\": " + std::string(report.code.stoppedAtBudget ? "true" : "false");
    json += ",\n  \"accepted_token\": " + JsonToken(report.acceptedToken);
    // The note is written only when no token is known.
    if (!report.acceptedToken && !report.acceptedTokenNote.empty()) {
        json += ",\n  \"accepted_token_note\": " + JsonString(report.acceptedTokenNote);
    }
    json += ",\n  \"tokens\": " + JsonTokens(report.tokens) + ",\n  \"texts\": [";
    // Walks one set's run at a time and computes its languages once, so FoundBy can say which
    // request finds each text. The `i == 0` test uses the overall index, so commas stay right
    // across sets.
    for (std::size_t first = 0, end = 0; first < report.texts.size(); first = end) {
        const std::vector<LanguageId> languages = LanguagesOfSet(report.texts, first, end);
        for (std::size_t i = first; i < end; ++i) {
            const ExtractedText& text = report.texts[i];
            json += std::string(i == 0 ? "\n" : ",\n") + "    {\"set\": " + std::to_string(text.setNumber) +
                    ", \"language\": " + std::to_string(text.language) +
                    ", \"resource_id\": " + std::to_string(text.resourceIdentifier) +
                    ", \"encoded_size\": " + std::to_string(text.encodedSize) + ", \"text\": " + JsonString(text.text) +
                    ", \"found_by\": " + JsonString(FoundBy(languages, text.language)) + "}";
        }
    }
    json += report.texts.empty() ? "]" : "\n  ]";
    return json + std::string(moreFields) + "\n}\n";
}

// The checks run in order and the first failure decides. When all pass, the result is a default
// DllCheck.
DllCheck CheckDllFits(const HostReport& program, const pe::PeFile& dllImage, const HostReport& dll) {
    using Verdict = DllCheck::Verdict;
    if (!dll.isQuorlindeDll) return {Verdict::DoesNotFit, "it is not a build of Quorlinde.dll (no LoadStrings export under that name)"};
    if (dll.isObservingDll) {
        return {Verdict::DoesNotFit, "it is an observing build (it accepts every token and records each call), not "
                                     "for release: give the program a DLL that accepts its token, as 'quorlinde host "
                                     "PROGRAM --observed " QUORLINDE_OBSERVED_FILE_NAME "' offers"};
    }
    if (dll.machine != program.machine) {
        return {Verdict::DoesNotFit, std::string("it is built for ") + MachineName(dll.machine) + ", the program for " +
                                         MachineName(program.machine)};
    }
    // One export entry must carry both the name LoadStrings and ordinal LoadStringsOrdinal.
    const bool byNameAsOrdinalOne = std::any_of(dllImage.exports.begin(), dllImage.exports.end(), [](const pe::Export& e) {
        return e.name == analysis::LoadStringsName && e.ordinal == analysis::LoadStringsOrdinal;
    });
    if (!byNameAsOrdinalOne) return {Verdict::DoesNotFit, "it does not export LoadStrings by name as ordinal 1"};
    if (!program.acceptedToken) {
        // Calls that pass two tokens fit no DLL; a token not known may be the DLL's.
        return {DistinctAcceptedTokens(program.tokens).size() > 1 ? Verdict::DoesNotFit : Verdict::CannotCheck,
                "the program's token is not known: " + program.acceptedTokenNote};
    }
    if (!dll.acceptedToken) return {Verdict::CannotCheck, "the token it accepts is not known: " + dll.acceptedTokenNote};
    if (*dll.acceptedToken != *program.acceptedToken) {
        return {Verdict::DoesNotFit,
                "it accepts token " + Hex(*dll.acceptedToken, 8) + ", the program passes " + Hex(*program.acceptedToken, 8)};
    }
    return {};
}

namespace {

// The summary's lines on how a program calls LoadStrings: whether it loads Quorlinde.dll,
// each call with its token, and each use not followed.
std::string CallsSummary(const HostReport& report) {
    // Lists the calls even when the analysis did not run, in which case their count line gives the
    // reason instead.
    std::string summary = "  loads Quorlinde.dll: " + report.loadsQuorlinde + "\n";
    if (!report.code.analysed) {
        summary += "  calls of LoadStrings: not looked for (" + report.code.why + ")\n";
    } else {
        summary += "  calls of LoadStrings: " + std::to_string(report.code.callSites.size()) + "\n";
    }
    for (const CallSite& site : report.code.callSites) {
        summary += "    " + Hex(site.address, 8) + (site.tailCall ? "  (tail call)" : "") + "  " +
                   (site.token ? "token " + Hex(*site.token, 8) + " (" + site.how + ")" : "token unknown: " + site.note) +
                   "\n";
    }
    if (!report.code.unresolved.empty()) {
        summary += "  uses of LoadStrings not followed: " + std::to_string(report.code.unresolved.size()) + "\n";
    }
    for (const UnresolvedUse& use : report.code.unresolved) {
        summary += "    " + Hex(use.address, 8) + "  " + use.reason + "\n";
    }
    return summary;
}

// The summary's lines on the texts: how many set numbers, and for each set in several
// languages which text a user sees.
std::string TextsSummary(const HostReport& report) {
    std::size_t sets = 0;
    std::string choices;
    // `sets` grows once per set's run in the loop's increment. For example, set 1 in two languages
    // and set 2 in one give 3 texts and 2 sets, so 1 "more in other languages".
    for (std::size_t first = 0, end = 0; first < report.texts.size(); first = end, ++sets) {
        const std::vector<LanguageId> languages = LanguagesOfSet(report.texts, first, end);
        // Only sets held in several languages get a line on which text a user sees.
        if (languages.size() < 2) continue;
        // Which text a user sees: the loader's choice for a program that asks for no language.
        choices += "    set " + std::to_string(report.texts[first].setNumber) + ":";
        for (std::size_t i = first; i < end; ++i) {
            choices += std::string(i == first ? " " : "; ") + DescribeLanguage(report.texts[i].language) + " for " +
                       FoundBy(languages, report.texts[i].language);
        }
        choices += "\n";
    }
    const std::size_t others = report.texts.size() - sets;
    return "  texts: " + std::to_string(sets) + " set numbers" +
           (others != 0 ? " (" + std::to_string(others) + " more in other languages)" : "") +
           "; 'quorlinde extract' writes them as a catalog\n" + choices;
}

// The summary's closing lines: the DLL that matches and how to get it, or why there is none
// and, where calls of LoadStrings were found, how to learn the token from the program
// (`programName`) as it runs.
std::string MatchingDllSummary(const HostReport& report, std::string_view programName) {
    // The order of cases matters: a known token, then an observing build, then a DLL without a
    // token, then disagreeing calls, then any other reason.
    const std::string program = ShellWord(programName);
    if (report.acceptedToken) {
        const std::string configure =
            std::string("  cmake --preset ") + PresetOf(report.machine) + " -DQUORLINDE_CALLER_TOKEN=" + Hex(*report.acceptedToken, 8) + "\n";
        if (report.isQuorlindeDll) {
            return "This DLL accepts token " + Hex(*report.acceptedToken, 8) + ". Built with:\n" + configure;
        }
        // An owner has this tool, not our source tree: the tool's own way first.
        return "A matching DLL, written by this tool:\n  " + DllCommandLine(*report.acceptedToken, report.machine) +
               "   (or: quorlinde host " + program + " --write-dll DIR)\n" + "or built from Quorlinde's source:\n" + configure;
    }
    if (report.isObservingDll) {
        return "This DLL accepts every token and records each call in " QUORLINDE_OBSERVED_FILE_NAME
               " beside the program; 'quorlinde host PROGRAM --observed FILE' reads it.\n";
    }
    if (report.isQuorlindeDll) return "The token this DLL accepts was not found: " + WhyNoMatchingDll(report) + ".\n";
    // A prefix test on the wording WhyNoAcceptedToken uses for disagreeing tokens; changing that
    // wording would route this case to the general message.
    if (report.acceptedTokenNote.rfind("tokens disagree", 0) == 0) {
        return "No single DLL matches: the calls pass different tokens.\n  " + report.acceptedTokenNote + "\n";
    }
    const std::string none = "No DLL to build: " + WhyNoMatchingDll(report) + ".\n";
    // With no calls, no unfollowed uses and no stop at the budget, running the program could show
    // no token, so the observing build is not offered.
    if (report.code.callSites.empty() && report.code.unresolved.empty() && !report.code.stoppedAtBudget) return none;
    // The observing build writes its file in the program's folder.
    const std::size_t slash = programName.find_last_of("/\\");
    const std::string observed =
        std::string(slash == std::string_view::npos ? "" : programName.substr(0, slash + 1)) + QUORLINDE_OBSERVED_FILE_NAME;
    return none + "The program can tell as it runs: put the observing build's Quorlinde.dll beside it,\n  quorlinde dll --observe --machine " +
           MachineName(report.machine) + " -o DIR\nrun it, then: quorlinde host " + program + " --observed " +
           ShellWord(observed) + "\n";
}

}  // namespace

std::string HostReportSummary(const HostReport& report, std::string_view fileName) {
    std::string summary = EscapeControlCharacters(fileName) + ": " + MachineName(report.machine) +
                          (report.isObservingDll ? ", an observing build of Quorlinde.dll, NOT FOR RELEASE"
                           : report.isQuorlindeDll ? ", a build of Quorlinde.dll"
                                                   : "") +
                          "\n";
    // Call lines are left out for a Quorlinde.dll, which is not a host.
    if (!report.isQuorlindeDll) summary += CallsSummary(report);
    return summary + TextsSummary(report) + MatchingDllSummary(report, fileName);
}

std::string WhyNoMatchingDll(const HostReport& report) {
    // Empty whenever a token is known, even if a note was left from an earlier step.
    if (report.acceptedToken) return "";
    return report.acceptedTokenNote;
}

}  // namespace quorlinde
