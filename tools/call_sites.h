// The disassembler-based readers behind FindCallSites, one per processor family, and what
// they share: the code sections, the import slots they follow, and how a token found before
// a call becomes a call site.
#pragma once

#include "pe/pe_file.h"
#include "tools/host_report.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlinde {

// The executable sections of `image`, each as its virtual address and its bytes in `file`.
std::vector<std::pair<std::uint64_t, std::string_view>> CodeSections(const pe::PeFile& image, std::string_view file);

// The import slots a reader follows: LoadStrings of Quorlinde.dll (by name or as ordinal 1),
// and GetProcAddress, by the slot's virtual address.
enum class ImportedFunction { LoadStrings, GetProcAddress };
std::map<std::uint64_t, ImportedFunction> FollowedImportSlots(const pe::PeFile& image);

// Whether the text at virtual address `address` of `image` is "LoadStrings", the name a host
// passes GetProcAddress.
bool NamesLoadStrings(const pe::PeFile& image, std::string_view file, std::uint64_t address);

// What a reader knew of the token when the call was made.
enum class TokenSource { Unknown, Constant, Global };

// The call site at `address` for a token that was a constant (`number`, reached through a
// register when `viaRegister`), the 32-bit global at virtual address `number` (its value in
// the file), or neither (a note says why).
CallSite TokenSite(std::uint64_t address, TokenSource source, std::uint64_t number, bool viaRegister,
                   const pe::PeFile& image, std::string_view file);

// The calls of LoadStrings in x86 or x64 code (call_sites_x86.cpp) and ARM64 code
// (call_sites_arm64.cpp), and the tokens they pass; FindCallSites picks one by machine.
CodeFindings FindCallSitesX86(const pe::PeFile& image, std::string_view file);
CodeFindings FindCallSitesArm64(const pe::PeFile& image, std::string_view file);

// The token that an x86 or x64 build of Quorlinde.dll accepts, read from its LoadStrings at
// `entry`; as Arm64DllToken.
std::optional<std::uint32_t> X86DllToken(const pe::PeFile& image, std::string_view file, std::uint64_t entry,
                                         std::string& note);

// The token that the ARM64 build of Quorlinde.dll in `file` accepts, read from its
// LoadStrings at `entry` (a virtual address); nullopt with `note` when the code does not show
// it. Reads at most 64 instructions; never runs them.
std::optional<std::uint32_t> Arm64DllToken(const pe::PeFile& image, std::string_view file, std::uint64_t entry,
                                           std::string& note);

}  // namespace quorlinde
