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
//
// The life of an OutputFile, and what moves it between its states:
//
//   unopened   A new OutputFile: no handle, no temporary, nothing on disk.
//              OpenOutput: to "open", or, when it fails, stays unopened with the reason.
//   open       Writable. Replaced kind: `temporary` names a new file beside the
//              destination, registered so that an interrupt removes it; the destination is
//              untouched. Direct kind: the device, FIFO or terminal itself. Standard output:
//              the process's, never closed here.
//              WriteOutput: stays open, `written` grows; when it fails it stays open too,
//              and the caller discards (or lets the destructor do it).
//              CommitOutput: to "committed"; when it fails, to "discarded".
//              DiscardOutput, the destructor: to "discarded".
//              An interrupt: the temporary is removed and the process ends.
//   committed  Replaced kind: the temporary was flushed and renamed over the destination,
//              which now holds the output, and it is off the interrupt list. Direct kind:
//              closed. Final: DiscardOutput and the destructor leave it as it is.
//   discarded  No handle, no temporary (removed and off the list); the destination as it
//              was, except for what was already written into a Direct one. Final.
//
// WriteAllOrNothing does not use OutputFile: its files go through the same life together,
// and are committed, or discarded, all at once.
#pragma once

#include "tools/files/file_platform.h"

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

// The error "NAME: WHAT: REASON" ("out.bin: cannot write: No space left on device"), as
// every file operation here reports one.
FileError FileFailure(const std::string& name, const std::string& what, const std::string& reason);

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
    std::optional<platform::FileState> state;  // a regular file's, as it was when opened
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
};

// A bounded input is read this many bytes at a time.
inline constexpr std::uint64_t InputPiece = std::uint64_t{1} << 20;

// Why an input is refused that a 32-bit build cannot hold though a 64-bit one could.
inline constexpr const char* TooLargeForThisBuild = "larger than this build of the tool can hold";

// The most bytes an input of one kind may hold, and what a refusal calls that kind.
struct InputLimit {
    std::uint64_t bytes;
    const char* kind;  // "a PE file", "a catalog"
};

// Why an input of `size` bytes is refused under `limit`: "5368709120 bytes, larger than a PE
// file can be (4 GiB)"; with `moreThan` (a stream, whose end is not read) "more than ...".
std::string TooLargeReason(const InputLimit& limit, std::uint64_t size, bool moreThan);

// Opens `path` ("-" for standard input) for reading. A folder is refused.
bool OpenInput(const std::string& path, InputFile& input, FileError& error);

// Reads up to `capacity` bytes into `buffer`. Returns the count (0 at the end), or nullopt
// with `error` set.
std::optional<std::size_t> ReadInput(InputFile& input, char* buffer, std::size_t capacity, FileError& error);

// Whether the input's size, when known (a regular file), is within `limit`; when not, false
// with `error`: "NAME: 5368709120 bytes, larger than ..." (`displayName` names the input).
bool WithinLimit(const InputFile& input, const std::string& displayName, const InputLimit& limit, FileError& error);

// Gives `bytes` room for all of the regular file `input` and the read that finds its end, so
// that reading it whole takes one allocation. Nothing for a stream.
void ReserveForWhole(const InputFile& input, std::string& bytes);

// Reads the rest of `input`, appending it to `bytes`.
//
// Reads:  `input` to its end, a piece at a time, and never more than limit.bytes in all
//         (counting what `bytes` already holds).
// Writes: `bytes`; or `error`, "NAME: reason" (`displayName` names the input), when the input
//         cannot be read, when a regular file is larger than the limit (refused unread), or
//         as soon as a stream passes it.
// Never:  holds more than limit.bytes, whatever the input (a device of endless bytes).
bool ReadRest(InputFile& input, const std::string& displayName, const InputLimit& limit, std::string& bytes,
              FileError& error);

// Reads all of `path` by ReadRest.
std::optional<std::string> ReadWholeInput(const std::string& path, const std::string& displayName,
                                          const InputLimit& limit, FileError& error);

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
    // The destination as its own input was read: the commit refuses to replace it once it
    // is another file, or was written to, since.
    std::optional<platform::FileState> readAs;
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards the output unless it was committed
};

// What a command may ask of an output beyond the rules above.
struct OutputOptions {
    // The permissions a new file gets (POSIX; the umask applies), as a copy of its input.
    std::optional<std::uint32_t> newPermissions;
    // Holds the destination's folder lock (the one WriteAllOrNothing takes) from the open until
    // the output is committed or discarded: for an output that replaces its own input, opened
    // before the input is read, so that two runs go one after the other.
    bool lockFolder = false;
};

// Opens `path` ("-" for standard output) by the rules above and `options`; nothing is
// replaced yet. Stale temporaries of runs that were killed are removed from the
// destination's folder.
bool OpenOutput(const std::string& path, OutputFile& output, FileError& error, const OutputOptions& options = {});

// Appends `bytes` to the output.
bool WriteOutput(OutputFile& output, std::string_view bytes, FileError& error);

// Completes the output: flushes it and, for a replaced destination, renames it into place;
// unless the destination is no longer as `readAs` says, which fails with "NAME changed since
// it was read: nothing written" and discards the output.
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

// Where a file is: the file itself when it exists, else its folder and its name there (as
// platform::LeafKey gives it). Two names of one file, through links or not, give one place.
struct FilePlace {
    platform::FileIdentity identity;  // the file's, or its folder's when the file is missing
    std::string leafKey;              // empty when the file exists
    friend bool operator<(const FilePlace& a, const FilePlace& b) {
        return a.identity == b.identity ? a.leafKey < b.leafKey : a.identity < b.identity;
    }
    friend bool operator==(const FilePlace& a, const FilePlace& b) {
        return a.identity == b.identity && a.leafKey == b.leafKey;
    }
};

// Where each of `outputs` is (symbolic links followed; a missing one by its folder and
// name), one entry per output, or nullopt for a name that cannot be inspected: the write
// reports it. Each folder is looked up once, however many outputs it holds.
// Never: creates, opens for writing or changes a file.
std::vector<std::optional<FilePlace>> PlacesOfOutputs(const std::vector<std::string>& outputs);

// Where the file `input` is, links followed; nullopt for standard input and for a name that
// names no file, which the read reports.
std::optional<FilePlace> PlaceOfInput(const std::string& input);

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

// Writes `files` by WriteAllOrNothing into the folder `folderPath`, which is made first when
// it is missing (its parent must exist) and removed again when the write fails, so that a
// failed run leaves no new folder behind either.
bool WriteAllIntoFolder(const std::string& folderPath, const std::vector<PlannedFile>& files, FileError& error);

// Removes the entries `leaves` of the folder `folderPath` (a symbolic link itself, never what
// it points to; never a folder), under the lock that WriteAllOrNothing takes. Missing
// entries, and any that cannot be removed, are left: this tidies, it never fails.
void RemoveBeside(const std::string& folderPath, const std::vector<std::string>& leaves);

// --- Messages ------------------------------------------------------------------------------

// Writes `line` and a line break to standard error, each control character of `line` shown
// as \xNN so that no name can forge a line; on a Windows console as UTF-16, so that any
// language reads right whatever the console's code page.
void PrintMessage(std::string_view line);

}  // namespace quorlinde
