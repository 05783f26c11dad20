// FindCallSites for builds without a disassembler (the Windows tool): the report says so.
#include "tools/host_report.h"

namespace quorlinde {

CodeFindings FindCallSites(const pe::PeFile&, std::string_view) {
    CodeFindings findings;
    findings.why = "this build of the tool has no disassembler: run the Linux build of quorlinde host";
    findings.dllTokenNote = findings.why;
    return findings;
}

}  // namespace quorlinde
