// The few file operations that the tool's output plans (output_file.cpp, all_or_nothing.cpp)
// are built from, one implementation per system: file_platform_posix.cpp and
// file_platform_windows.cpp for files and folders, process_platform_posix.cpp and
// process_platform_windows.cpp for the process. Above this line nothing knows which system it
// runs on.
//
// Every operation that can fail returns false and puts the system's own words in `reason`.
//
// This layer makes single attempts and knows nothing of the plans above it: how temporary
// files are named, how often a taken name is retried and which temporaries are live belong
// to temporary_files.cpp; replacing files to output_file.cpp and all_or_nothing.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde::platform {

// A file descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle NoHandle = -1;

// Which file a name refers to, whatever the name: device and inode on POSIX, volume serial
// number and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.volume == b.volume && a.file == b.file;
    }
    friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
        return a.volume != b.volume ? a.volume < b.volume : a.file < b.file;
    }
};

// What a regular file was at one moment: which file, its size, its times and its
// permissions. Writing to the file, truncating it, replacing it under its name or changing
// its attributes gives it another state.
struct FileState {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;       // last write: nanoseconds on POSIX, 100 ns on Windows
    std::int64_t changed = 0;        // last change of contents or attributes, alike
    std::uint32_t permissions = 0;   // POSIX: the mode's permission bits; 0 on Windows
    friend bool operator==(const FileState& a, const FileState& b) {
        return a.identity == b.identity && a.size == b.size && a.modified == b.modified && a.changed == b.changed &&
               a.permissions == b.permissions;
    }
    friend bool operator!=(const FileState& a, const FileState& b) { return !(a == b); }
};

// What an output name refers to once symbolic links are followed.
struct Destination {
    std::string folder;      // the folder that holds it
    std::string leaf;        // its name in that folder
    bool exists = false;
    bool regular = true;     // false for a device, FIFO or terminal, which is written into
    FileIdentity identity;   // when it exists
    std::uint32_t mode = 0;  // POSIX: what a replacement keeps
    std::uint32_t newPermissions = 0666;  // POSIX: what a missing one gets, less the umask
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// `folder` and `leaf` joined into one path.
std::string PathOf(const Destination& destination);

// Follows `name` through symbolic links and says what it ends at, which may be missing. A
// folder, and a file the user may not write, are refused as shell redirection refuses them.
bool InspectDestination(const std::string& name, Destination& destination, std::string& reason);

// The identity of the file `path` names, links followed; nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The state of the regular file `path` names, links followed; nullopt when it names none.
std::optional<FileState> StateOf(const std::string& path);

// A name within a folder as the file system compares it: as it is on POSIX, in upper case
// on Windows, so that two names of one entry give one key.
std::string LeafKey(std::string_view leaf);

// --- Folders -------------------------------------------------------------------------------

// An open folder: temporary files are made, renamed and removed inside it by name, so a
// path near the system's length limit works as well as a short one.
struct Folder {
    Handle handle = NoHandle;
    std::string path;
    FileIdentity identity;
    Handle lock = NoHandle;  // Windows: the named mutex that LockFolder holds
};

bool OpenFolder(const std::string& path, Folder& folder, std::string& reason);
void CloseFolder(Folder& folder);  // also releases its lock

// Waits until no other run of the tool holds this folder's lock, then holds it until the
// folder is closed. The lock follows the folder's identity, not its name.
void LockFolder(const Folder& folder);

// The names in `folder` that start with `prefix`; an unreadable folder gives none.
std::vector<std::string> EntriesStartingWith(const Folder& folder, std::string_view prefix);

// Flushes the folder's entries (the names just renamed) to disk.
bool FlushFolder(const Folder& folder, std::string& reason);

// Whether FlushFileSystem can flush a whole file system at once (Linux); elsewhere each file
// is flushed by itself.
bool HasFileSystemFlush();

// Flushes every file written into the folder's file system; only where HasFileSystemFlush.
bool FlushFileSystem(const Folder& folder, std::string& reason);

// --- Files ---------------------------------------------------------------------------------

// Opens an existing device, FIFO or terminal to write into it.
bool OpenDirect(const Destination& destination, Handle& handle, std::string& reason);

// What one attempt at making a new name came to. NameTaken: an entry of that name exists,
// and another name may succeed; `reason` then says so in the system's words.
enum class Attempt { Done, NameTaken, Failed };

// Creates the new, empty file `leaf` in `folder`, never opening an existing one, with the
// permissions (and, where the process may set them, the owner and group) that `destination`
// has, or for a missing one its newPermissions less the umask. One attempt: retrying under
// another name is the caller's.
Attempt TryCreateExclusive(const Folder& folder, const Destination& destination, const std::string& leaf,
                           Handle& handle, std::string& reason);

// Writes all of `bytes`; `brokenPipe` says the reader went away.
bool WriteAll(Handle handle, std::string_view bytes, std::string& reason, bool& brokenPipe);

// Asks the system to start writing `length` bytes from `offset` to disk now (Linux), so that
// the flush before the rename has little left; elsewhere does nothing.
void StartWriteBack(Handle handle, std::uint64_t offset, std::uint64_t length);

bool FlushFile(Handle handle, std::string& reason);
bool CloseFile(Handle handle, std::string& reason);

// Puts the temporary `leaf` of `folder` in the place of `destination` in one step. An
// existing destination keeps its permissions (on Windows its attributes and access list);
// other hard links to it keep the old file.
bool ReplaceDestination(const Folder& folder, const std::string& leaf, const Destination& destination,
                        std::string& reason);

// Gives the existing `destination` the second name `leaf` in `folder` (a hard link; a copy
// where the file system has none), so that it can be put back; an existing `leaf` is never
// replaced. One attempt, as TryCreateExclusive.
Attempt TryLink(const Folder& folder, const Destination& destination, const std::string& leaf, std::string& reason);

// Puts a kept backup back in the place of `destination`.
bool PutBackBackup(const Folder& folder, const std::string& backupLeaf, const Destination& destination);

// Removes the entry `leaf` of `folder`; a missing one is no error.
void RemoveEntry(const Folder& folder, const std::string& leaf);

// Makes the folder `path`, whose parent must exist; an existing folder is fine. `created`
// says whether this call made it.
bool CreateFolder(const std::string& path, bool& created, std::string& reason);

// Removes the folder `path` if it is empty; anything else is left, and no error reported.
void RemoveEmptyFolder(const std::string& path);

// --- Input ---------------------------------------------------------------------------------

// Opens `path` for reading; a folder is refused. `state` is set for a regular file, as it
// was when opened.
bool OpenForReading(const std::string& path, Handle& handle, std::optional<FileState>& state, std::string& reason);
bool Read(Handle handle, char* buffer, std::size_t capacity, std::size_t& count, std::string& reason);

Handle StandardInput();
Handle StandardOutput();

// --- Process -------------------------------------------------------------------------------

// Sets standard input and output to binary; on POSIX makes a closed pipe and a file size
// limit write errors rather than signals. Called once, first.
void PrepareProcess();

// The running program's own file, as an absolute path; nullopt when the system does not say.
std::optional<std::string> ProgramPath();

// Calls `onInterrupt` on SIGINT, SIGTERM or SIGHUP (on Windows on Ctrl-C, Ctrl-Break and
// console close), then lets the process end as the interrupt would have ended it. A signal
// that was ignored when the process started stays ignored (nohup, a background job). On
// POSIX `onInterrupt` runs in a signal handler and may call only async-signal-safe
// functions; on Windows it runs on a thread of its own, under an InterruptGuard. Called once.
void InstallInterruptHandler(void (*onInterrupt)());

// Marks this system's process numbers in the names of temporary files: "p" on POSIX, "w" on
// Windows, whose numbers differ even on one machine (Wine).
std::string_view ProcessTag();

// This process's number.
std::uint64_t CurrentProcess();

// Whether no process has the number `process` any more. A live process of another user, and
// a number this system cannot give, are not gone.
bool ProcessIsGone(std::uint64_t process);

// Writes to standard error, on a Windows console as UTF-16. Failures are ignored: there is
// nowhere left to report them.
void WriteToStandardError(std::string_view text);

// Keeps interrupts from running (the interrupt handler removes the live temporaries) while
// the list of temporaries or the destinations change. Nests; keeps errno as it was.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    alignas(16) unsigned char saved_[160];  // the previous signal mask on POSIX
};

// Removes a registered temporary: from a POSIX signal handler, so it calls only
// async-signal-safe functions.
void RemoveRegistered(Handle folder, const std::string& name);

#ifdef _WIN32
// The command line as UTF-8, from the UTF-16 one that Windows passes to wmain.
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace quorlinde::platform
