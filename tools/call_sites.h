// The disassembler-based readers behind FindCallSites, one per processor family.
#pragma once

#include "pe/pe_file.h"
#include "tools/host_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlinde {

// The calls of LoadStrings in ARM64 code and the tokens they pass (FindCallSites for ARM64).
CodeFindings FindCallSitesArm64(const pe::PeFile& image, std::string_view file);

// The token that the ARM64 build of Quorlinde.dll in `file` accepts, read from its
// LoadStrings at `entry` (a virtual address); nullopt with `note` when the code does not show
// it. Reads at most 64 instructions; never runs them.
std::optional<std::uint32_t> Arm64DllToken(const pe::PeFile& image, std::string_view file, std::uint64_t entry,
                                           std::string& note);

}  // namespace quorlinde
