// What `quorlinde host` reports about a built program: its machine, how it loads
// Quorlinde.dll, every call of LoadStrings with the caller token it passes, and its texts.
#pragma once

#include "pe/pe_file.h"
#include "tools/extract.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct CallSite {
    std::uint64_t address = 0;           // virtual address of the call instruction
    std::optional<std::uint32_t> token;  // when the code states it as a constant
    std::string how;                     // how the token was found, when it was
    std::string note;                    // why it was not
};

// What the code analysis finds; see FindCallSites.
struct CodeFindings {
    bool analysed = false;  // false when this build has no disassembler for the machine
    std::string why;        // when not analysed
    std::vector<CallSite> callSites;
    std::optional<std::uint32_t> dllAcceptedToken;  // for an older Quorlinde.dll, from its code
    std::string dllTokenNote;                       // why that was not found
};

struct HostReport {
    pe::Machine machine = pe::Machine::X86;
    std::string loadsQuorlinde;  // "import-by-name", "import-by-ordinal", "run-time" or "none"
    bool isQuorlindeDll = false;
    CodeFindings code;
    std::optional<std::uint32_t> acceptedToken;
    std::string dllTokenNote;           // for Quorlinde.dll itself: why its token was not found
    std::vector<std::uint32_t> tokens;  // every distinct value passed, in order of address
    std::vector<ExtractedText> texts;
};

// How the program in `file` (read into `image`) loads Quorlinde.dll: by its import of
// LoadStrings, by ordinal 1, at run time (it imports GetProcAddress and its bytes name
// LoadStrings), or not at all.
std::string HowItLoadsQuorlinde(const pe::PeFile& image, std::string_view file);

// Whether a module name is Quorlinde.dll's (Windows compares them without case).
bool NamesQuorlindeDll(std::string_view library);

// Whether `image` is a build of Quorlinde.dll: it exports LoadStrings and names itself so.
bool IsQuorlindeDll(const pe::PeFile& image);

// Finds the calls of LoadStrings in the code of `image` and the tokens they pass, or (for
// Quorlinde.dll) the token the DLL compares with in its code, as builds did before they kept
// it in a section of its own. Never runs or maps the code; bounded work.
CodeFindings FindCallSites(const pe::PeFile& image, std::string_view file);

// The whole report for the program in `file`. For a build of Quorlinde.dll, the token it
// accepts comes from ReadDllAcceptedToken (dll_token.h), or from its code for an older build
// without the token's section.
HostReport ReportHost(const pe::PeFile& image, std::string_view file);

// Why no one DLL accepts the calls of the program `report` describes ("the calls pass
// different tokens"); empty when its accepted token is known.
std::string WhyNoMatchingDll(const HostReport& report);

// The report as JSON: machine, loads_quorlinde, call_sites (address, token, how, note),
// accepted_token, tokens and texts (set, language, resource_id, encoded_size, text), and
// is_quorlinde_dll.
std::string HostReportJson(const HostReport& report);

// A short readable summary that ends with the configure line for a matching DLL, or says why
// there is none.
std::string HostReportSummary(const HostReport& report, std::string_view fileName);

}  // namespace quorlinde
