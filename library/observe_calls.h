// What an observing build of Quorlinde.dll adds to LoadStrings: it records each distinct
// (set number, caller token) pair a process passes, and counts the calls, in the observed
// file beside the program (observed_format.h), so that an owner who has only the program
// learns the token it passes. Never part of a release build.
#pragma once

#include "library/platform.h"

namespace quorlinde {

// Notes one call of LoadStrings with `setNumber` and `callerToken`: counts it, and appends a
// "seen" line to the observed file when the process passes this pair for the first time (a
// "table-full" line, once, when the process's table of pairs has no room left for it).
//
// Reads:  the process's table of pairs; the program's path (GetModuleFileNameW) and the
//         observed file's size, only when a line is to be appended.
// Writes: the table, by interlocked operations only; the observed file, by appending.
// Never:  waits for another thread; fails or reports anything, whatever the file system
//         answers (no folder, read-only, full); changes the thread's last-error value;
//         allocates; grows the file past ObservedFileCap (file-full marks where it stopped).
void ObserveCall(int setNumber, DWORD callerToken);

// Appends a "calls" line with the count of every pair in the table, for when the process
// lets the DLL go (DLL_PROCESS_DETACH).
//
// Reads:  the table; the program's path and the observed file's size.
// Writes: the observed file, by appending.
// Never:  fails or reports anything; changes the last-error value; allocates; grows the
//         file past ObservedFileCap.
void WriteObservedCounts();

}  // namespace quorlinde
