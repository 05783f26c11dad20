// What the tests of the code analysis check a written program's report with: the token its
// calls pass, each site's token and the accepted one, and the pieces of program they share.
#pragma once

#include "pe/pe_file.h"
#include "tests/support/code_image.h"
#include "tests/support/written_program.h"
#include "tests/support/x86_code.h"
#include "tools/program/host_report.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorlinde::testing {

// The token the tests' programs pass.
inline constexpr std::uint32_t Token = 0x2468ACE0;

// Appends `value` to `data` as 4 bytes, little-endian.
inline void AppendWord(std::string& data, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data += static_cast<char>(value >> (8 * i));
}

// `text` as a zero-terminated string, 8-bit or UTF-16 (`wide`).
inline std::string Text(const std::string& text, bool wide) {
    std::string bytes;
    for (const char c : text + '\0') {
        bytes += c;
        if (wide) bytes += '\0';
    }
    return bytes;
}

// x86: the rest of a call of LoadStrings whose token was just pushed.
inline void CallLoadStrings(X86Code& code, const Layout& layout) {
    code.PushZeros(3).CallThroughSlot(layout.SlotOf(ImportedFunction::LoadStrings));
}

// What `host` reports for the program in `file`.
inline HostReport Report(const std::string& file) {
    pe::PeFile image;
    std::string error;
    EXPECT_TRUE(pe::ReadPeFile(file, image, error)) << error;
    return ReportHost(image, file);
}

// Checks that the program in `file` calls LoadStrings at `sites` places, each passing
// `token` (nullopt: no token known), and that its report vouches for `token` only.
inline HostReport ExpectToken(const std::string& file, std::size_t sites, std::optional<std::uint32_t> token,
                              const std::string& what) {
    const HostReport report = Report(file);
    EXPECT_TRUE(report.code.analysed) << what;
    EXPECT_FALSE(report.code.stoppedAtBudget) << what;
    EXPECT_EQ(report.code.callSites.size(), sites) << what;
    for (const CallSite& site : report.code.callSites) EXPECT_EQ(site.token, token) << what << ": " << site.note;
    EXPECT_EQ(report.acceptedToken, token) << what << ": " << report.acceptedTokenNote;
    return report;
}

// A program and the token that its one call of LoadStrings passes (nullopt: none known).
struct ProgramCase {
    const char* what;
    Writer write;
    std::optional<std::uint32_t> token;
};

// Checks each of `cases`, as a program of `machine`.
inline void ExpectTokens(std::uint16_t machine, const std::vector<ProgramCase>& cases) {
    for (const ProgramCase& row : cases) ExpectToken(Program(machine, row.write), 1, row.token, row.what);
}

}  // namespace quorlinde::testing
