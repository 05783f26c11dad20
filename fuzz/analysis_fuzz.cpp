// Property: the code analysis behind `quorlinde host` never crashes, reads outside the file or
// runs without bound, whatever the code: the input's first byte picks the machine (x86, x64,
// ARM64), the rest is the code section of a valid program that imports LoadStrings from
// Quorlinde.dll and GetProcAddress, LoadLibraryA and LoadLibraryW from KERNEL32.dll. And an accepted token
// is given only when every use was followed and every call's tokens agree with it.
#include "fuzz/fuzz_check.h"
#include "include/quorlinde_format.h"
#include "pe/pe_file.h"
#include "tests/support/code_image.h"
#include "tools/program/host_report.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace quorlinde::testing;

constexpr std::size_t MostCode = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size - 1 > MostCode) return 0;
    const std::uint16_t machines[] = {MachineX86, MachineX64, MachineArm64};
    const std::string file =
        CodeImage(machines[data[0] % 3], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    quorlinde::pe::PeFile image;
    std::string error;
    FUZZ_CHECK(quorlinde::pe::ReadPeFile(file, image, error));
    FUZZ_CHECK(image.imports.size() == ImportedFunctionCount);
    const quorlinde::HostReport report = quorlinde::ReportHost(image, file);
    FUZZ_CHECK(report.code.analysed);
    if (report.acceptedToken) {
        FUZZ_CHECK(report.code.unresolved.empty() && !report.code.stoppedAtBudget && !report.code.callSites.empty());
        for (const quorlinde::CallSite& site : report.code.callSites) {
            FUZZ_CHECK(site.everyPathKnown);
            for (const std::uint32_t token : site.tokens) {
                FUZZ_CHECK(QUORLINDE_ACCEPTED_TOKEN(token) == *report.acceptedToken);
            }
        }
    } else {
        FUZZ_CHECK(!report.acceptedTokenNote.empty());
    }
    FUZZ_CHECK(!quorlinde::HostReportJson(report).empty());
    return 0;
}
