// The file an observing build of Quorlinde.dll writes beside the program that loads it, and
// the tool reads back (`quorlinde host PROGRAM --observed FILE`): its name, its lines, and the
// bounds on both sides, defined once for the DLL and the tool.
//
// The file is plain ASCII, one record a line, each ending in "\n", only ever appended to:
//   # ...                       a comment (the heading written when the file is made)
//   seen <set> 0x<token>        a process called LoadStrings with this pair for the first time
//   calls <set> 0x<token> <n>   when that process let the DLL go, it had made n such calls
//   table-full                  a process saw more distinct pairs than it keeps; the rest
//                               were neither recorded nor counted
//   file-full                   the file reached its cap; nothing more is written to it (the
//                               line is padded with spaces to the length of the one it
//                               replaces, so that the file's size shows it is full)
// <set> is decimal (with "-" when negative), <token> eight upper-case hexadecimal digits, <n>
// decimal. Each process that runs the DLL adds its own lines, so the file sums its runs.
#pragma once

// The file's name, in the folder of the program (the host .exe) that loads the DLL.
#define QUORLINDE_OBSERVED_FILE_NAME "Quorlinde.observed.txt"

// The section that holds an observing build's table of pairs: its presence is how the tool
// tells an observing build from a release one.
#define QUORLINDE_OBSERVED_SECTION ".qobserv"

namespace quorlinde {

// The words that begin each kind of line.
inline constexpr char ObservedSeenWord[] = "seen";
inline constexpr char ObservedCallsWord[] = "calls";
inline constexpr char ObservedTableFullLine[] = "table-full";
inline constexpr char ObservedFileFullLine[] = "file-full";
inline constexpr char ObservedHeading[] =
    "# Calls of LoadStrings seen by an observing build of Quorlinde.dll (not for release).\n"
    "# Read it with: quorlinde host PROGRAM --observed " QUORLINDE_OBSERVED_FILE_NAME "\n";

// The distinct (set number, token) pairs one process keeps and counts.
inline constexpr unsigned ObservedPairCapacity = 256;

// The DLL appends nothing once the file holds this many bytes or more, and writes file-full
// instead of the line that would take it there.
inline constexpr unsigned ObservedFileCap = 256 * 1024;

// The tool reads no more than this: far beyond what the DLL writes, even with processes
// appending at once.
inline constexpr unsigned ObservedFileReadLimit = 4 * ObservedFileCap;

// The longest line: "calls -1234567890 0x12345678 4294967295\n" with room to spare.
inline constexpr unsigned ObservedLineCapacity = 48;

}  // namespace quorlinde
