// Reading a built program (.exe or .dll) for extract and host: its headers first, then as far
// as they say the program reaches, and no further.
#pragma once

#include "tools/file_io.h"

#include <optional>
#include <string>

namespace quorlinde {

// The first bytes of the program `path` ("-" for standard input) that pe::ReadPeFile reads:
// its headers and every section's file-backed part.
//
// Reads:  `path`, a piece at a time, never past what its headers ask for (the rest of a
//         stream, such as an appended archive or endless bytes, stays unread), and at most
//         pe::LargestPeFile bytes.
// Writes: the bytes read; or `error`, "NAME: reason" (`displayName` names the input), when the
//         input cannot be read, when a regular file is larger than a PE file can be (refused
//         unread), or as soon as the bytes read show they are no PE file.
// Never:  reads a whole input to learn that it is no program.
std::optional<std::string> ReadProgram(const std::string& path, const std::string& displayName, FileError& error);

}  // namespace quorlinde
