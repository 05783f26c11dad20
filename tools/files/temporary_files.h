// The temporary files that exist right now, and the interrupts that must not leave them
// behind: on SIGINT, SIGTERM or SIGHUP (on Windows, Ctrl-C, Ctrl-Break and console close)
// every registered temporary is removed and the process then ends as the signal would have
// ended it. A signal that was ignored when the tool started stays ignored (nohup, a
// background job).
//
// Temporary and backup files are named ".quorlinde-<process>-<random>.tmp" (or ".old"), so
// that a later run can tell the files of a run that was killed outright (SIGKILL, a crash, a
// power cut) from those of a live one, and remove them.
//
// This is the one place that names temporaries and retries a taken name; the platform layer
// (file_platform.h) only makes single attempts.
#pragma once

#include "tools/files/file_platform.h"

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

// Creates a new, empty file with an unused temporary name in `folder`, with the permissions
// (and, where the process may set them, the owner and group) that `destination` has or would
// get, and registers it before an interrupt could miss it. Writes its name to `leaf` and its
// handle to `handle`; on failure `leaf` is empty and nothing was created.
bool CreateTemporary(const platform::Folder& folder, const platform::Destination& destination, std::string& leaf,
                     platform::Handle& handle, std::string& reason);

// Removes the temporary `leaf` of `folder`, if any, takes it off the list and empties `leaf`.
// Idempotent: an empty `leaf` does nothing.
void RemoveTemporary(const platform::Folder& folder, std::string& leaf);

// Keeps the existing `destination` under a new, unused backup name in `folder`, written to
// `backupLeaf`, so that it can be put back. The destination itself is never changed.
bool KeepBackup(const platform::Folder& folder, const platform::Destination& destination, std::string& backupLeaf,
                std::string& reason);

// Removes temporary and backup files that a run of the tool, now gone (killed, say), left in
// `folder`. Files of live runs (of any user), and files not named by this tool, are never
// touched.
void RemoveStaleTemporaries(const platform::Folder& folder);

// ".quorlinde-<tag><process>-<random as 8 hex digits>" and ".tmp", or ".old" for a backup.
// `tag` tells the systems apart ("p" POSIX, "w" Windows), since their process numbers differ
// even on one machine (Wine).
std::string TemporaryName(std::string_view tag, std::uint64_t process, std::uint32_t random, bool backup);

// The process that made the file `name`, when `name` is one of TemporaryName's with `tag`.
std::optional<std::uint64_t> CreatorOfTemporary(std::string_view name, std::string_view tag);

}  // namespace quorlinde
