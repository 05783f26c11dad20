// The tool's file handling: every command reads and writes through here, and nowhere else.
//
// Output rules, the same for every command:
// - A destination that is missing or a regular file is replaced atomically: the output goes to
//   a temporary file with a short name in the same folder, which is flushed to disk and then
//   renamed over the destination. The new file keeps the old one's permission bits (and owner
//   and group where the process may set them). A destination the user may not write is
//   refused, as shell redirection would refuse it. Other hard links to the old file keep the
//   old content: the destination's name gets the new file.
// - A symbolic link is followed, and the file it points to is replaced by the rule above.
// - Anything that is not a regular file (a device, a FIFO, a terminal) is written directly.
// - A failure, and SIGINT, SIGTERM or SIGHUP, leave no temporary file and no destination
//   changed. A run killed outright (SIGKILL) may leave its temporaries, named after its
//   process; the next run that writes into that folder removes them.
// File names are UTF-8 on every system (the Windows build converts them to UTF-16).
#pragma once

#include "tools/file_platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// The name that stands for standard input or output.
inline constexpr const char* StandardStream = "-";

// Why an operation failed. `brokenPipe` marks a reader that went away, which the tool ends
// on quietly.
struct FileError {
    std::string message;  // names the file and says why
    bool brokenPipe = false;
};

// Sets up the process: binary standard streams, removal of temporary files on SIGINT,
// SIGTERM and SIGHUP (on Windows, on Ctrl-C and console close) unless the signal was
// ignored, and write errors rather than signals for a closed pipe or a file size limit.
// Call once, first.
void PrepareFileHandling();

// --- Input ---------------------------------------------------------------------------------

struct InputFile {
    std::string name;       // as given
    platform::Handle handle = platform::NoHandle;
    bool owned = false;     // false for standard input
    std::optional<std::uint64_t> size;  // known for regular files
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
};

// Opens `path` ("-" for standard input) for reading. A folder is refused.
bool OpenInput(const std::string& path, InputFile& input, FileError& error);

// Reads up to `capacity` bytes into `buffer`. Returns the count (0 at the end), or nullopt
// with `error` set.
std::optional<std::size_t> ReadInput(InputFile& input, char* buffer, std::size_t capacity, FileError& error);

// Reads all of `path`.
std::optional<std::string> ReadWholeInput(const std::string& path, FileError& error);

// --- Output --------------------------------------------------------------------------------

enum class OutputKind { StandardOutput, Replaced, Direct };

struct OutputFile {
    std::string name;  // as given, for messages
    OutputKind kind = OutputKind::StandardOutput;
    platform::Handle handle = platform::NoHandle;
    platform::Destination destination;  // symbolic links followed
    platform::Folder folder;            // the destination's, for a replaced one
    std::string temporary;              // its name in that folder, until committed
    std::uint64_t written = 0;          // bytes so far
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards the output unless it was committed
};

// Opens `path` ("-" for standard output) by the rules above; nothing is replaced yet. Stale
// temporaries of runs that were killed are removed from the destination's folder.
bool OpenOutput(const std::string& path, OutputFile& output, FileError& error);

// Appends `bytes` to the output.
bool WriteOutput(OutputFile& output, std::string_view bytes, FileError& error);

// Completes the output: flushes it and, for a replaced destination, renames it into place.
bool CommitOutput(OutputFile& output, FileError& error);

// Removes the temporary file, leaving the destination as it was. Idempotent.
void DiscardOutput(OutputFile& output);

// Writes `contents` to the output named `path` and commits it.
bool WriteWholeOutput(const std::string& path, std::string_view contents, FileError& error);

// --- Several files, all or nothing ---------------------------------------------------------

struct PlannedFile {
    std::string path;
    std::string contents;
};

// Names the first two of `outputs`, or an output and one of `inputs`, that are one file
// (followed through links; a missing output by its folder and name), as a message for the
// user; nullopt when all are distinct. Names that cannot be inspected are left to the write,
// which reports them.
std::optional<std::string> FindSharedFile(const std::vector<std::string>& outputs,
                                          const std::vector<std::string>& inputs);

// Called before each destination is replaced; returning false fails that replacement with
// `reason`. Tests pass one to fail on purpose.
using FailureInjection = bool (*)(const std::string& destination, std::string& reason);

// Writes every file or changes nothing. The folders of the files are locked against other
// runs of this function (each folder once, by identity); every destination is checked
// before the first one is touched (they must be distinct regular files or missing); the
// contents go to temporary files; then all are renamed into place, and if a rename fails,
// the destinations already replaced get their old files back, newest first, and new ones
// are removed. An old file that cannot be put back stays under its backup name, which the
// error names beside the destination. A destination that already holds exactly its contents is left alone, time
// stamp and all, so that an unchanged catalog rebuilds nothing.
bool WriteAllOrNothing(const std::vector<PlannedFile>& files, FileError& error, FailureInjection inject = nullptr);

// Removes the entries `leaves` of the folder `folderPath` (a symbolic link itself, never what
// it points to; never a folder), under the lock that WriteAllOrNothing takes. Missing
// entries, and any that cannot be removed, are left: this tidies, it never fails.
void RemoveBeside(const std::string& folderPath, const std::vector<std::string>& leaves);

// --- Messages ------------------------------------------------------------------------------

// Writes `line` and a line break to standard error, each control character of `line` shown
// as \xNN so that no name can forge a line; on a Windows console as UTF-16, so that any
// language reads right whatever the console's code page.
void PrintMessage(std::string_view line);

#ifdef _WIN32
// The command line as UTF-8, from the UTF-16 one that Windows passes to wmain.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace quorlinde
