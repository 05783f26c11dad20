// Reading a built program (.exe or .dll): its headers first, then as far as they say the
// program reaches (extract, host), or to its end (patch, which keeps every byte), and never
// more than a PE file can hold.
#pragma once

#include "pe/pe_file.h"
#include "tools/files/file_io.h"

#include <optional>
#include <string>

namespace quorlinde {

// The most a program may hold: its offsets and sizes have 32 bits.
inline constexpr InputLimit ProgramLimit{pe::LargestPeFile, "a PE file"};

// How far a program is read.
enum class ProgramReach {
    Headers,  // its headers and every section's file-backed part: what pe::ReadPeFile reads
    End,      // all of it, whatever follows the sections (a signature, appended data)
};

// The first bytes of the program `path` ("-" for standard input), as far as `reach` says.
//
// Reads:  `path`, a piece at a time, never past what its headers ask for with Headers (the
//         rest of a stream, such as an appended archive or endless bytes, stays unread), and
//         at most ProgramLimit bytes; closes it before returning.
// Writes: the bytes read, and to `opened` (when given) the file's state when it was opened
//         (none for a stream); or `error`, "NAME: reason" (`displayName` names the input),
//         when the input cannot be read, when a regular file is larger than a PE file can be
//         (refused unread), when a stream passes that, or as soon as the bytes read show they
//         are no PE file.
// Never:  reads a whole input to learn that it is no program.
std::optional<std::string> ReadProgram(const std::string& path, const std::string& displayName, FileError& error,
                                       ProgramReach reach = ProgramReach::Headers,
                                       std::optional<platform::FileState>* opened = nullptr);

}  // namespace quorlinde
