// What `quorlinde host` reports about a built program: its machine, how it loads
// Quorlinde.dll, every call of LoadStrings with the caller token it passes, and its texts.
#pragma once

#include "pe/pe_file.h"
#include "tools/analysis/call_sites.h"
#include "tools/program/extract.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct HostReport {
    pe::Machine machine = pe::Machine::X86;
    std::string loadsQuorlinde;  // "import-by-name", "import-by-ordinal", "run-time" or "none"
    bool isQuorlindeDll = false;
    bool isObservingDll = false;  // an observing build: accepts every token, not for release
    CodeFindings code;
    std::optional<std::uint32_t> acceptedToken;
    std::string acceptedTokenNote;      // why there is none
    std::vector<std::uint32_t> tokens;  // every distinct value passed, in order of address
    std::vector<ExtractedText> texts;
};

// How the program in `file` (read into `image`) loads Quorlinde.dll: by its import of
// LoadStrings, by ordinal 1, delay-loaded, at run time (`code` shows GetProcAddress giving
// LoadStrings; without a code analysis, it imports GetProcAddress and its bytes name
// LoadStrings), or not at all.
std::string HowItLoadsQuorlinde(const pe::PeFile& image, std::string_view file, const CodeFindings& code);

// The command that writes a DLL for `machine` accepting `token`, as the reports offer it:
// "quorlinde dll --token 0x2468ACE0 --machine x64 -o DIR".
std::string DllCommandLine(std::uint32_t token, pe::Machine machine);

// The whole report for the program in `file`. For a build of Quorlinde.dll, the token it
// accepts comes from ReadDllAcceptedToken (dll_token.h), or from its code for an older build
// without the token's section. A program without a delay-load directory is read with the
// delay-load descriptors of Quorlinde.dll found among its sections (pe::FindDelayImports), as
// GNU ld links them.
HostReport ReportHost(const pe::PeFile& image, std::string_view file);

// Why no one DLL accepts the calls of the program `report` describes ("the calls pass
// different tokens"); empty when its accepted token is known.
std::string WhyNoMatchingDll(const HostReport& report);

// The report as JSON: machine, loads_quorlinde, call_sites (address, token, how, note),
// accepted_token, tokens and texts (set, language, resource_id, encoded_size, text), and
// is_quorlinde_dll (with observing_dll: true for an observing build). `moreFields`, each
// written as ",\n  \"name\": value", go last.
std::string HostReportJson(const HostReport& report, std::string_view moreFields = {});

// Whether the build of Quorlinde.dll in `dllImage` (reported as `dll`) fits the program
// reported as `program`: the same machine, LoadStrings exported by name as ordinal 1, and the
// program's token accepted. An observing build fits no program: it is not for release. A
// program whose calls pass different tokens fits no DLL; one whose token is not known cannot
// be checked. `why` is one line, empty when it fits. Reads the
// reports only.
struct DllCheck {
    enum class Verdict { Fits, DoesNotFit, CannotCheck } verdict = Verdict::Fits;
    std::string why;
};
DllCheck CheckDllFits(const HostReport& program, const pe::PeFile& dllImage, const HostReport& dll);

// A short readable summary that ends with the configure line for a matching DLL, or says why
// there is none.
std::string HostReportSummary(const HostReport& report, std::string_view fileName);

}  // namespace quorlinde
