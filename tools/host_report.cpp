/*
 * Builds the report that `quorlinde host` prints for a PE image and renders it two ways.
 * ReportHost gathers the machine, whether the image is Quorlinde.dll itself, how it loads the DLL,
 * the call sites from FindCallSites and the texts from ExtractTexts, then settles on one accepted
 * token. HostReportJson and HostReportSummary read the same HostReport and are not called by
 * ReportHost. Both walk the texts group by group with LanguagesOfSet, which sets `end` to where
 * the next group begins.
 */
#include "tools/host_report.h"

#include "include/quorlinde_format.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quorlinde {
namespace {

// The sizes are compared first because std::equal with three iterators reads as many characters of
// `b` as `a` has. Each char is cast to unsigned char because std::tolower needs a value in that
// range or EOF.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// `digits` is the least number of hex digits, padded with zeros and printed in upper case, so
// Hex(0x1A, 8) gives "0x0000001A". snprintf cuts the text off rather than overrunning the 24-byte
// buffer.
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += character;
        }
    }
    return quoted + "\"";
}

// A known token is written as a quoted string such as "0x0000ABCD", not as a JSON number; an
// unknown token becomes a bare null.
std::string JsonToken(const std::optional<std::uint32_t>& token) {
    return token ? JsonString(Hex(*token, 8)) : "null";
}

// The CMake preset that builds Quorlinde.dll for a machine.
const char* PresetFor(pe::Machine machine) {
    switch (machine) {
        case pe::Machine::X64: return "win64";
        case pe::Machine::Arm64: return "winarm64";
        case pe::Machine::X86: break;
    }
    // X86 breaks out of the switch to reach this line, and so would any value outside the enum.
    return "win32";
}

}  // namespace

// The whole name must match apart from case, so "Quorlinde" without ".dll", or a name with a
// directory in front, does not match.
bool NamesQuorlindeDll(std::string_view library) { return SameNameIgnoringCase(library, "Quorlinde.dll"); }

bool IsQuorlindeDll(const pe::PeFile& image) {
    return image.isDll && NamesQuorlindeDll(image.exportName) &&
           std::any_of(image.exports.begin(), image.exports.end(),
                       [](const pe::Export& exported) { return exported.name == "LoadStrings"; });
}

// A by-name import of LoadStrings returns at once, so it wins over an ordinal import even when the
// ordinal import comes earlier in the list. GetProcAddress counts from any library, not only from
// Quorlinde.dll.
std::string HowItLoadsQuorlinde(const pe::PeFile& image, std::string_view file) {
    bool byOrdinal = false;
    bool getProcAddress = false;
    for (const pe::Import& import : image.imports) {
        if (NamesQuorlindeDll(import.library)) {
            if (import.name == "LoadStrings") return "import-by-name";
            if (import.name.empty() && import.ordinal == 1) byOrdinal = true;
        }
        if (import.name == "GetProcAddress") getProcAddress = true;
    }
    if (byOrdinal) return "import-by-ordinal";
    // The view is 12 bytes long so that it includes the terminating NUL. A longer name that merely
    // begins with LoadStrings therefore does not count.
    if (getProcAddress && file.find(std::string_view("LoadStrings\0", 12)) != std::string_view::npos) return "run-time";
    return "none";
}

HostReport ReportHost(const pe::PeFile& image, std::string_view file) {
    HostReport report;
    report.machine = image.machine;
    report.isQuorlindeDll = IsQuorlindeDll(image);
    // A build of Quorlinde.dll is never checked for imports of itself, so its loadsQuorlinde is
    // always "none".
    report.loadsQuorlinde = report.isQuorlindeDll ? "none" : HowItLoadsQuorlinde(image, file);
    report.code = FindCallSites(image, file);
    report.texts = ExtractTexts(image);
    if (report.isQuorlindeDll) {
        // For the DLL, `tokens` stays empty and the accepted token comes only from the code
        // analysis.
        report.acceptedToken = report.code.dllAcceptedToken;
        return report;
    }
    bool agree = true;
    for (const CallSite& site : report.code.callSites) {
        // Calls whose token is unknown are skipped, so one constant token alongside unknown calls
        // still gives an accepted token.
        if (!site.token) continue;
        // A linear search keeps `tokens` distinct and in the order of the call sites. For example,
        // the tokens A, B, A give [A, B].
        if (std::find(report.tokens.begin(), report.tokens.end(), *site.token) == report.tokens.end()) {
            report.tokens.push_back(*site.token);
        }
        const std::uint32_t accepted = QUORLINDE_ACCEPTED_TOKEN(*site.token);
        if (report.acceptedToken && *report.acceptedToken != accepted) agree = false;
        report.acceptedToken = accepted;
    }
    // The accepted token stays only if every known token maps to the same value. Distinct tokens
    // that map to one accepted value leave it set even though `tokens` has more than one entry.
    if (!agree) report.acceptedToken.reset();
    return report;
}

std::string HostReportJson(const HostReport& report) {
    std::string json = "{\n  \"machine\": " + JsonString(pe::MachineName(report.machine)) +
                       ",\n  \"loads_quorlinde\": " + JsonString(report.loadsQuorlinde) +
                       ",\n  \"is_quorlinde_dll\": " + (report.isQuorlindeDll ? "true" : "false") +
                       ",\n  \"code_analysed\": " + (report.code.analysed ? "true" : "false");
    // code_note is written only when analysis was skipped, and "how" only when a token was found.
    if (!report.code.analysed) json += ",\n  \"code_note\": " + JsonString(report.code.why);
    json += ",\n  \"call_sites\": [";
    for (std::size_t i = 0; i < report.code.callSites.size(); ++i) {
        const CallSite& site = report.code.callSites[i];
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"address\": " + JsonString(Hex(site.address, 8)) +
                ", \"token\": " + JsonToken(site.token);
        if (site.token) json += ", \"how\": " + JsonString(site.how);
        if (!site.note.empty()) json += ", \"note\": " + JsonString(site.note);
        json += "}";
    }
    // An empty array closes on the same line as "[]"; otherwise the closing bracket goes on a line
    // of its own.
    json += report.code.callSites.empty() ? "]" : "\n  ]";
    json += ",\n  \"accepted_token\": " + JsonToken(report.acceptedToken);
    if (report.isQuorlindeDll && !report.acceptedToken && !report.code.dllTokenNote.empty()) {
        json += ",\n  \"accepted_token_note\": " + JsonString(report.code.dllTokenNote);
    }
    json += ",\n  \"tokens\": [";
    for (std::size_t i = 0; i < report.tokens.size(); ++i) json += (i == 0 ? "" : ", ") + JsonToken(report.tokens[i]);
    json += "],\n  \"texts\": [";
    // The loop moves on by `end`, so LanguagesOfSet must advance it past `first`. The comma before
    // each entry depends on its index in the whole array, not within its group.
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
    json += report.texts.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return json;
}

std::string HostReportSummary(const HostReport& report, std::string_view fileName) {
    std::string summary = EscapeControlCharacters(fileName) + ": " + pe::MachineName(report.machine) +
                          (report.isQuorlindeDll ? ", a build of Quorlinde.dll" : "") + "\n";
    if (!report.isQuorlindeDll) {
        summary += "  loads Quorlinde.dll: " + report.loadsQuorlinde + "\n";
        if (!report.code.analysed) {
            summary += "  calls of LoadStrings: not looked for (" + report.code.why + ")\n";
        } else {
            summary += "  calls of LoadStrings: " + std::to_string(report.code.callSites.size()) + "\n";
        }
        for (const CallSite& site : report.code.callSites) {
            summary += "    " + Hex(site.address, 8) + "  " +
                       (site.token ? "token " + Hex(*site.token, 8) + " (" + site.how + ")" : "token unknown: " + site.note) +
                       "\n";
        }
    }
    std::size_t sets = 0;
    std::string choices;
    // `++sets` sits in the loop's increment, so a group skipped by `continue` below is still
    // counted.
    for (std::size_t first = 0, end = 0; first < report.texts.size(); first = end, ++sets) {
        const std::vector<LanguageId> languages = LanguagesOfSet(report.texts, first, end);
        if (languages.size() < 2) continue;
        // Which text a user sees: the loader's choice for a program that asks for no language.
        choices += "    set " + std::to_string(report.texts[first].setNumber) + ":";
        for (std::size_t i = first; i < end; ++i) {
            choices += std::string(i == first ? " " : "; ") + DescribeLanguage(report.texts[i].language) + " for " +
                       FoundBy(languages, report.texts[i].language);
        }
        choices += "\n";
    }
    // Each group adds one to `sets` and each of its texts to texts.size(). For example, 5 texts in
    // 3 groups give "3 set numbers (2 more in other languages)".
    const std::size_t others = report.texts.size() - sets;
    summary += "  texts: " + std::to_string(sets) + " set numbers" +
               (others != 0 ? " (" + std::to_string(others) + " more in other languages)" : "") +
               "; 'quorlinde extract' writes them as a catalog\n" + choices;
    // A known token ends the summary with the configure line; otherwise the branches below say why
    // there is none. The "different tokens" branch is reached only after the agreement check in
    // ReportHost has cleared the token.
    if (report.acceptedToken) {
        summary += std::string(report.isQuorlindeDll ? "This DLL accepts token " + Hex(*report.acceptedToken, 8) +
                                                           ". Built with:\n"
                                                     : "A matching DLL:\n") +
                   "  cmake --preset " + PresetFor(report.machine) +
                   " -DQUORLINDE_CALLER_TOKEN=" + Hex(*report.acceptedToken, 8) + "\n";
    } else if (report.isQuorlindeDll) {
        summary += "The token this DLL accepts was not found in its code" +
                   (report.code.dllTokenNote.empty() ? std::string(".") : ": " + report.code.dllTokenNote + ".") + "\n";
    } else if (report.tokens.size() > 1) {
        summary += "No single DLL matches: the calls pass different tokens.\n";
    } else if (report.code.callSites.empty()) {
        summary += "No DLL to build: no call of LoadStrings was found.\n";
    } else {
        summary += "No DLL to build: no call passes a token stated in the code.\n";
    }
    return summary;
}

}  // namespace quorlinde
