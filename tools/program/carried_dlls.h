// The builds of Quorlinde.dll that the tool carries, and the folder `quorlinde dll` writes
// from them: the DLL for one machine accepting a given token, and its import libraries; or
// the observing build for one machine.
//
// The tool finds them beside itself, as the package lays them out (<prefix>/bin/quorlinde
// and <prefix>/x86/, x64/, arm64/, each with the observing build in observing/) and as the
// build tree does (build/native/quorlinde and build/win32/, win64/, winarm64/, likewise).
#pragma once

#include "pe/pe_file.h"
#include "tools/files/file_io.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// The CMake preset that builds Quorlinde.dll for `machine` (cmake/Architecture.cmake).
const char* PresetOf(pe::Machine machine);

// The name of `machine`'s architecture in cmake/Architecture.cmake: "x86", "x64" or "arm64".
const char* MachineName(pe::Machine machine);

// The machine that `name` names, in MachineName's words ("x86", "x64", "arm64").
std::optional<pe::Machine> MachineNamed(std::string_view name);

// Every machine's name, in the table's order, as a sentence lists them: "x86, x64 or arm64"
// for the `conjunction` "or".
std::string MachineNames(std::string_view conjunction);

// Every preset that builds a DLL, in the table's order, as a usage line offers a choice:
// "win32|win64|winarm64".
std::string PresetChoices();

// The caller token `text` states: decimal, or 0x followed by hexadecimal digits, as the
// CMake setting QUORLINDE_CALLER_TOKEN takes it; even and at most 32 bits. nullopt with
// `why`, a sentence for the user, otherwise.
std::optional<std::uint32_t> ParseCallerToken(std::string_view text, std::string& why);

// The files for `folder`: the carried Quorlinde.dll for `machine` with `token` (even) set in
// it, and its import libraries Quorlinde.lib and libQuorlinde.dll.a as carried (they do not
// depend on the token).
//
// Reads:  the carried files, the first folder of the two layouts above that holds a
//         Quorlinde.dll.
// Writes: `files`, or `error` naming what is missing or damaged and where the tool looked.
// Never:  writes any file; plans a DLL that is not a build of Quorlinde.dll for `machine`.
bool PlanDllFiles(pe::Machine machine, std::uint32_t token, const std::string& folder, std::vector<PlannedFile>& files,
                  std::string& error);

// The files for `folder` that 'quorlinde dll --observe' writes: the carried observing build
// of Quorlinde.dll for `machine` (library/observe_calls.h), as Quorlinde.dll, as it is: it
// accepts every token, and has no import libraries (it stands in beside a program already
// linked).
//
// Reads:  the carried observing/Quorlinde.dll of the first folder of the two layouts above
//         that holds one.
// Writes: `files`, or `error` naming what is missing or damaged and where the tool looked.
// Never:  writes any file; plans a DLL that is not an observing build for `machine`.
bool PlanObservingDllFiles(pe::Machine machine, const std::string& folder, std::vector<PlannedFile>& files,
                           std::string& error);

}  // namespace quorlinde
