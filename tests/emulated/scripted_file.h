// The observing build's file, as the scripted KERNEL32 keeps it in memory, and the answers
// to the file functions that build calls.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorlinde::emulated {

// The one file the scripted KERNEL32 holds, for the observing build: the program path
// GetModuleFileNameW gives, what CreateFileW was asked to open, the bytes WriteFile appended,
// the thread's last-error value, and failures to script. It lasts from call to call, as a
// file on disk would.
struct ScriptedFile {
    std::u16string programPath = u"C:\\Owner\\host.exe";
    std::u16string openedPath;    // the last path CreateFileW was given
    std::string contents;         // grows by every successful WriteFile
    bool refuseOpen = false;      // CreateFileW answers INVALID_HANDLE_VALUE (access denied)
    bool refuseWrite = false;     // WriteFile answers FALSE and writes nothing (disk full)
    std::uint32_t lastError = 0;  // GetLastError answers it, SetLastError and the failures set it
    int openHandles = 0;          // opened and not closed yet
};

// The handle CreateFileW gives out, so tests can state expected calls.
inline constexpr std::uint32_t OpenedFileHandle = 0x00F11E00;

// Answers one of the observing build's file functions (`function`, with `arguments`) from
// `file`, reading and writing the guest's memory as the real ones do; `pointerSize` is 4 or 8.
// Writes: `file`, the guest's memory the function writes, and `problems` for a handle the
// script did not give out. Never: touches a file on the host.
std::uint64_t AnswerFileCall(uc_engine* engine, const std::string& function, const std::vector<std::uint64_t>& arguments,
                             ScriptedFile& file, std::size_t pointerSize, std::vector<std::string>& problems);

}  // namespace quorlinde::emulated
