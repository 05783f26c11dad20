// The temporary files that exist right now, and the interrupts that must not leave them
// behind: on SIGINT, SIGTERM or SIGHUP (on Windows, Ctrl-C, Ctrl-Break and console close)
// every registered temporary is removed and the process then ends as the signal would have
// ended it. A signal that was ignored when the tool started stays ignored (nohup, a
// background job).
//
// Temporary and backup files are named ".quorlinde-<process>-<random>.tmp" (or ".old"), so
// that a later run can tell the files of a run that was killed outright (SIGKILL, a crash, a
// power cut) from those of a live one, and remove them.
#pragma once

#include "tools/file_platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlinde {

// Adds a temporary to the list that an interrupt removes. `folder` and `name` are what
// platform::RemoveRegistered takes. Registering takes O(log n) for n live temporaries.
void RegisterTemporary(platform::Handle folder, const std::string& name);

// Takes a temporary off the list (it was renamed into place or removed).
void ForgetTemporary(platform::Handle folder, const std::string& name);

// Installs the interrupt handlers, each only where its signal is not ignored. Called once.
void InstallInterruptHandlers();

// ".quorlinde-<tag><process>-<random as 8 hex digits>" and ".tmp", or ".old" for a backup.
// `tag` tells the systems apart ("p" POSIX, "w" Windows), since their process numbers differ
// even on one machine (Wine).
std::string TemporaryName(std::string_view tag, std::uint64_t process, std::uint32_t random, bool backup);

// The process that made the file `name`, when `name` is one of TemporaryName's with `tag`.
std::optional<std::uint64_t> CreatorOfTemporary(std::string_view name, std::string_view tag);

}  // namespace quorlinde
