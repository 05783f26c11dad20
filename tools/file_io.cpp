/*
 * Reads and writes the tool's files on Windows and POSIX. Inputs are read in pieces. A single
 * output either goes straight into a device or pipe, or into a temporary file that is renamed over
 * the destination when committed. Several outputs can be written all or nothing. Every temporary
 * file is listed in LiveTemporaries, so the interrupt handler that PrepareFileHandling installs
 * can delete them. Changes to that list, and the renames, happen under an InterruptBlock. A single
 * output goes OpenOutput, then WriteOutput, then CommitOutput. DiscardOutput, which the destructor
 * also calls, removes a temporary that was never committed. WriteAllOrNothing locks the folders,
 * writes every temporary, and then renames, keeping backups so that a failure restores the old
 * files.
 */
#include "tools/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <random>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorlinde {
namespace {

// Every temporary file that exists right now, so that an interrupt can remove them.
std::vector<std::string>& LiveTemporaries() {
    // A function-local static, built on first use. The same list serves the handlers on both
    // platforms.
    static std::vector<std::string> temporaries;
    return temporaries;
}

// Takes `temporary` off the list; the caller keeps interrupts out (an InterruptBlock).
void ForgetTemporary(const std::string& temporary) {
    auto& live = LiveTemporaries();
    // Removes every entry equal to `temporary`; a name that is not listed changes nothing.
    live.erase(std::remove(live.begin(), live.end(), temporary), live.end());
}

FileError Failure(const std::string& name, const std::string& what, const std::string& reason) {
    // The message reads "name: what: reason". brokenPipe starts false, and WriteAll sets it
    // itself.
    return {name + ": " + what + ": " + reason, false};
}

}  // namespace

#ifdef _WIN32
// ============================================================================ Windows ====

namespace {

std::mutex& TemporariesLock() {
    static std::mutex lock;
    return lock;
}

// Keeps interrupts from removing temporary files while the destinations change; on Windows
// the console handler runs on its own thread, so a lock does what blocking signals does.
struct InterruptBlock {
    // The console handler takes this same mutex, so while a block is alive the handler waits and
    // cannot delete anything.
    std::lock_guard<std::mutex> guard{TemporariesLock()};
};

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second call fills. The empty case returns early, since
    // a zero length would make the first call fail.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // through `&text`; that is why the address is cast. LocalFree releases it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When the system has no text for a code, the reason reads "error " followed by the decimal
    // code.
    std::wstring message = length != 0 ? std::wstring(text, length) : L"error " + std::to_wstring(code);
    LocalFree(text);
    // Trailing line breaks and periods are removed so the reason fits at the end of "name: cannot
    // write: reason".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
        message.pop_back();
    }
    return Narrow(message);
}

bool IsBrokenPipe(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Runs on a thread of its own and takes the lock, so an InterruptBlock delays it. It deletes every
// listed temporary and empties the list.
BOOL WINAPI OnConsoleInterrupt(DWORD) {
    std::lock_guard<std::mutex> guard(TemporariesLock());
    for (const std::string& temporary : LiveTemporaries()) DeleteFileW(Wide(temporary).c_str());
    LiveTemporaries().clear();
    return FALSE;  // and let the default handler end the process
}

void Register(const std::string& temporary) {
    std::lock_guard<std::mutex> guard(TemporariesLock());
    LiveTemporaries().push_back(temporary);
}

void Unregister(const std::string& temporary) {
    InterruptBlock block;
    ForgetTemporary(temporary);
}

std::string FolderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    // For example, "C:\a\b.txt" gives "C:\a", "\b" gives "\", and a bare "b.txt" gives ".".
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

// A new, empty file with a short unused name in `folder`.
HANDLE CreateTemporaryIn(const std::string& folder, std::string& temporary, DWORD& code) {
    // Seeded once, from random_device, for the life of the process.
    static std::mt19937_64 random{std::random_device{}()};
    // Only a name that already exists leads to another try, up to 100 names. Any other error
    // returns at once with its code. After 100 taken names, the code left is ERROR_FILE_EXISTS.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".quorlinde-%08x.tmp", static_cast<unsigned>(random()));
        temporary = folder + "\\" + name;
        // CREATE_NEW fails when the name exists, so an existing file is never opened. Other
        // processes may only delete the file while it is open.
        HANDLE file = CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Listed at once, so from this point an interrupt removes the file.
            Register(temporary);
            return file;
        }
        code = GetLastError();
        if (code != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// Follows a symbolic link to the file it names; any other path is returned as it is.
std::string FinalPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // Only reparse points are resolved. A missing path, or a plain file, is returned as given.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    std::wstring target(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, target.data(), static_cast<DWORD>(target.size()), 0);
    CloseHandle(file);
    // A length of zero, or one that fills the buffer, means no usable result, so the name as given
    // is kept.
    if (length == 0 || length >= target.size()) return path;
    target.resize(length);
    return Narrow(target);
}

struct Destination {
    std::string path;  // symbolic links followed
    bool exists = false;
    bool regular = true;
    DWORD attributes = 0;
};

// Finds what `name` refers to and whether it may be written, as a shell redirection would.
bool InspectDestination(const std::string& name, Destination& destination, HANDLE* direct, FileError& error) {
    destination.path = FinalPath(name);
    const std::wstring wide = Wide(destination.path);
    destination.attributes = GetFileAttributesW(wide.c_str());
    // A folder is refused before any open is tried.
    if (destination.attributes != INVALID_FILE_ATTRIBUTES && (destination.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = Failure(name, "cannot write", "Is a directory");
        return false;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing file is no error: the write will create it at destination.path.
        if (code == ERROR_FILE_NOT_FOUND) {
            destination.exists = false;
            return true;
        }
        error = Failure(name, "cannot write", SystemMessage(code));
        return false;
    }
    destination.exists = true;
    // Only disk files count as regular. A console or pipe is handed back through `direct` when the
    // caller asks for it, so it can be written into rather than replaced.
    destination.regular = GetFileType(file) == FILE_TYPE_DISK;
    if (!destination.regular && direct != nullptr) {
        *direct = file;
    } else {
        CloseHandle(file);
    }
    return true;
}

bool WriteAll(HANDLE file, std::string_view bytes, const std::string& name, FileError& error) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so the bytes go in pieces of at most 1 GiB. The loop
        // continues after a partial write.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            error = Failure(name, "cannot write", SystemMessage(code));
            error.brokenPipe = IsBrokenPipe(code);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool ReplaceWith(const std::string& temporary, const std::string& destination, std::string& reason) {
    if (MoveFileExW(Wide(temporary).c_str(), Wide(destination).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    reason = SystemMessage(GetLastError());
    return false;
}

// Serializes all-or-nothing writes into one folder across processes.
struct FolderLock {
    HANDLE mutex = nullptr;
    explicit FolderLock(const std::string& folder) {
        wchar_t full[MAX_PATH * 4];
        const DWORD length = GetFullPathNameW(Wide(folder).c_str(), MAX_PATH * 4, full, nullptr);
        std::wstring key = length != 0 ? std::wstring(full, length) : Wide(folder);
        // The full path is lowercased and its backslashes turned into slashes before hashing. That
        // way "C:\Out" and "c:/OUT" name the same mutex. Two folders whose hashes collide just
        // wait on each other.
        for (wchar_t& c : key) c = c == L'\\' ? L'/' : static_cast<wchar_t>(towlower(c));
        std::size_t hash = std::hash<std::wstring>{}(key);
        mutex = CreateMutexW(nullptr, FALSE, (L"Local\\quorlinde-rc-" + std::to_wstring(hash)).c_str());
        // Waits with no time limit; the destructor releases the mutex.
        if (mutex != nullptr) WaitForSingleObject(mutex, INFINITE);
    }
    ~FolderLock() {
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

}  // namespace

void PrepareFileHandling() {
    // Binary mode keeps the C runtime from translating line breaks in piped bytes.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
}

InputFile::~InputFile() {
    if (owned && handle != -1) CloseHandle(AsHandle(handle));
}

bool OpenInput(const std::string& path, InputFile& input, FileError& error) {
    input.name = path;
    if (path == StandardStream) {
        // Standard input is not owned, so the destructor leaves it open.
        input.handle = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
        input.owned = false;
        return true;
    }
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = {path + ": is a directory", false};
        return false;
    }
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure(path, "cannot open", SystemMessage(GetLastError()));
        return false;
    }
    input.handle = reinterpret_cast<std::intptr_t>(file);
    input.owned = true;
    LARGE_INTEGER size;
    // The size is filled in only for disk files; pipes and consoles leave it as it was.
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size)) {
        input.size = static_cast<std::uint64_t>(size.QuadPart);
    }
    return true;
}

std::optional<std::size_t> ReadInput(InputFile& input, char* buffer, std::size_t capacity, FileError& error) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!ReadFile(AsHandle(input.handle), buffer, chunk, &read, nullptr)) {
        const DWORD code = GetLastError();
        // A closed pipe, or the end of the file, reads as zero bytes, which ends the input the
        // same way a normal end does.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;  // the writer closed the pipe
        error = Failure(input.name == StandardStream ? "standard input" : input.name, "cannot read",
                        SystemMessage(code));
        return std::nullopt;
    }
    return read;
}

// An output dropped without CommitOutput leaves no temporary behind.
OutputFile::~OutputFile() { DiscardOutput(*this); }

bool OpenOutput(const std::string& path, OutputFile& output, FileError& error) {
    output.name = path;
    if (path == StandardStream) {
        output.kind = OutputKind::StandardOutput;
        output.handle = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
        return true;
    }
    Destination destination;
    HANDLE direct = INVALID_HANDLE_VALUE;
    if (!InspectDestination(path, destination, &direct, error)) return false;
    // The resolved path, with links followed, is the target of the later rename.
    output.destination = destination.path;
    if (!destination.regular) {
        output.kind = OutputKind::Direct;
        output.handle = reinterpret_cast<std::intptr_t>(direct);
        return true;
    }
    output.kind = OutputKind::Replaced;
    DWORD code = 0;
    // The temporary is made in the destination's own folder, so the rename stays on one volume.
    HANDLE file = CreateTemporaryIn(FolderPart(destination.path), output.temporary, code);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure(path, "cannot write", SystemMessage(code));
        return false;
    }
    output.handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool WriteOutput(OutputFile& output, std::string_view bytes, FileError& error) {
    return WriteAll(AsHandle(output.handle), bytes, output.kind == OutputKind::StandardOutput ? "standard output" : output.name,
                    error);
}

bool CommitOutput(OutputFile& output, FileError& error) {
    // Standard output needs nothing. A direct handle is only closed.
    if (output.kind != OutputKind::Replaced) {
        if (output.kind == OutputKind::Direct && output.handle != -1) {
            CloseHandle(AsHandle(output.handle));
            output.handle = -1;
        }
        return true;
    }
    HANDLE file = AsHandle(output.handle);
    // Flushed before the rename, so the file that takes the destination's name already has its
    // bytes on disk.
    const bool flushed = FlushFileBuffers(file) != 0;
    const DWORD code = flushed ? 0 : GetLastError();
    CloseHandle(file);
    output.handle = -1;
    if (!flushed) {
        error = Failure(output.name, "cannot write", SystemMessage(code));
        DiscardOutput(output);
        return false;
    }
    // The interrupt handler cannot run between the rename and the removal from the list.
    InterruptBlock block;
    std::string reason;
    if (!ReplaceWith(output.temporary, output.destination, reason)) {
        error = Failure(output.name, "cannot write", reason);
        // A failed rename deletes the temporary here, so the destination keeps its old contents.
        DeleteFileW(Wide(output.temporary).c_str());
    }
    ForgetTemporary(output.temporary);
    output.temporary.clear();
    // Success is read from `error.message`, so the caller must pass an error with no message.
    return error.message.empty();
}

void DiscardOutput(OutputFile& output) {
    // The standard output handle is never closed.
    if (output.handle != -1 && output.kind != OutputKind::StandardOutput) CloseHandle(AsHandle(output.handle));
    output.handle = -1;
    if (!output.temporary.empty()) {
        DeleteFileW(Wide(output.temporary).c_str());
        Unregister(output.temporary);
        output.temporary.clear();
    }
}

bool WriteAllOrNothing(const std::vector<PlannedFile>& files, FileError& error, RenameFunction rename) {
    // A caller may supply another rename function; nullptr means ReplaceWith.
    if (rename == nullptr) rename = ReplaceWith;
    std::vector<std::string> folders;
    for (const PlannedFile& file : files) folders.push_back(FolderPart(FinalPath(file.path)));
    // The folders are locked once each and in sorted order, so two runs over overlapping folders
    // cannot each hold a lock the other waits for.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const std::string& folder : folders) locks.push_back(std::make_unique<FolderLock>(folder));

    std::vector<Destination> destinations(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Every destination is checked before any temporary is written. A non-disk destination is
        // refused, because only a rename can be undone.
        if (!InspectDestination(files[i].path, destinations[i], nullptr, error)) return false;
        if (!destinations[i].regular) {
            error = Failure(files[i].path, "cannot write", "not a regular file");
            return false;
        }
    }
    std::vector<std::string> temporaries;
    auto removeTemporaries = [&temporaries] {
        for (const std::string& temporary : temporaries) {
            DeleteFileW(Wide(temporary).c_str());
            Unregister(temporary);
        }
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string temporary;
        DWORD code = 0;
        HANDLE file = CreateTemporaryIn(FolderPart(destinations[i].path), temporary, code);
        if (file == INVALID_HANDLE_VALUE) {
            error = Failure(files[i].path, "cannot write", SystemMessage(code));
            removeTemporaries();
            return false;
        }
        temporaries.push_back(temporary);
        const bool written = WriteAll(file, files[i].contents, files[i].path, error) && FlushFileBuffers(file);
        // WriteAll fills `error` itself. An empty message here means the flush failed, whose code
        // is still current.
        if (!written && error.message.empty()) error = Failure(files[i].path, "cannot write", SystemMessage(GetLastError()));
        CloseHandle(file);
        if (!written) {
            removeTemporaries();
            return false;
        }
    }

    // The lock keeps the console handler out until the renames and the cleanup are done.
    InterruptBlock block;
    std::vector<std::string> backups(files.size());
    std::size_t done = 0;
    std::string reason;
    for (; done < files.size(); ++done) {
        const std::wstring destination = Wide(destinations[done].path);
        if (destinations[done].exists) {
            backups[done] = temporaries[done] + ".old";
            // The backup is a copy named after the temporary with ".old" added. With TRUE, the
            // copy fails instead of overwriting a file of that name.
            if (!CopyFileW(destination.c_str(), Wide(backups[done]).c_str(), TRUE)) {
                reason = SystemMessage(GetLastError());
                // A backup that was never made is cleared, so the restore loop treats the file as
                // new.
                backups[done].clear();
                break;
            }
        }
        if (!rename(temporaries[done], destinations[done].path, reason)) {
            if (!backups[done].empty()) DeleteFileW(Wide(backups[done]).c_str());
            backups[done].clear();
            break;
        }
    }
    // With three files where the second rename fails, the first is put back from its backup, or
    // deleted if it did not exist before. The temporaries of the second and third are deleted.
    if (done < files.size()) {
        error = Failure(files[done].path, "cannot write", reason);
        for (std::size_t j = 0; j < done; ++j) {
            if (!backups[j].empty()) {
                MoveFileExW(Wide(backups[j]).c_str(), Wide(destinations[j].path).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            } else {
                DeleteFileW(Wide(destinations[j].path).c_str());
            }
        }
        for (std::size_t j = done; j < files.size(); ++j) DeleteFileW(Wide(temporaries[j]).c_str());
    } else {
        // Success: every backup copy is deleted.
        for (const std::string& backup : backups) {
            if (!backup.empty()) DeleteFileW(Wide(backup).c_str());
        }
    }
    // Every temporary leaves the list, whether it was renamed or deleted.
    for (const std::string& temporary : temporaries) ForgetTemporary(temporary);
    return done == files.size();
}

void PrintToStandardError(std::string_view text) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // A console gets UTF-16 through WriteConsoleW, so text that is not ASCII shows correctly. A
    // file or pipe gets the UTF-8 bytes unchanged.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Wide(std::string(text));
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    // Each wide argument is converted to UTF-8, the same form Wide() turns back into file names.
    for (int i = 0; i < argc; ++i) arguments.push_back(Narrow(argv[i]));
    return arguments;
}

#else
// ============================================================================== POSIX ====

namespace {

// Blocks SIGINT, SIGTERM and SIGHUP for its lifetime, so that the list of temporary files and
// the destinations never change under the interrupt handler.
struct InterruptBlock {
    sigset_t previous;
    InterruptBlock() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
        // The previous mask is saved and restored by the destructor, so blocks nest: an inner
        // block leaves the outer one in force.
        sigprocmask(SIG_BLOCK, &interrupts, &previous);
    }
    ~InterruptBlock() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// Deletes every listed temporary, then restores the default action and raises the signal again, so
// the process ends by that signal.
extern "C" void OnInterrupt(int signal) {
    for (const std::string& temporary : LiveTemporaries()) unlink(temporary.c_str());
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void Unregister(const std::string& temporary) {
    InterruptBlock block;
    ForgetTemporary(temporary);
}

std::string Reason(int code) { return std::strerror(code); }

std::string FolderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For example, "/a" gives "/", "out/a" gives "out", and "a" gives ".".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct Destination {
    std::string path;  // symbolic links followed
    bool exists = false;
    struct stat status {};
};

// Follows symbolic links from `name` to the file they end at, which may be missing.
bool InspectDestination(const std::string& name, Destination& destination, FileError& error) {
    std::string current = name;
    for (int hops = 0; hops < 40; ++hops) {
        // lstat sees a link as itself, so each hop can be followed by hand.
        if (lstat(current.c_str(), &destination.status) != 0) {
            if (errno != ENOENT) {
                error = Failure(name, "cannot write", Reason(errno));
                return false;
            }
            // A missing end, including the target of a dangling link, is where the new file will
            // be created.
            destination.path = current;
            destination.exists = false;
            return true;
        }
        if (!S_ISLNK(destination.status.st_mode)) {
            destination.path = current;
            destination.exists = true;
            if (S_ISDIR(destination.status.st_mode)) {
                error = Failure(name, "cannot write", Reason(EISDIR));
                return false;
            }
            // Checked with the effective ids. A regular file the process may not write is refused,
            // instead of being replaced by a rename.
            if (S_ISREG(destination.status.st_mode) && faccessat(AT_FDCWD, current.c_str(), W_OK, AT_EACCESS) != 0) {
                error = Failure(name, "cannot write", Reason(errno));
                return false;
            }
            return true;
        }
        // readlink does not add a terminator, so the buffer is cut to the returned length.
        std::string target(static_cast<std::size_t>(destination.status.st_size) + 256, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            error = Failure(name, "cannot write", Reason(errno));
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is taken from the link's own folder: a link "out/x" pointing to "../y"
        // leads to "out/../y".
        current = target.front() == '/' ? target : FolderPart(current) + "/" + target;
    }
    error = Failure(name, "cannot write", Reason(ELOOP));
    return false;
}

// A new, empty file with a short unused name in `folder`, with the mode (and, where the
// process may set them, the owner and group) that the destination has or would get.
int CreateTemporaryFor(const Destination& destination, std::string& temporary) {
    temporary = FolderPart(destination.path) + "/.quorlinde-XXXXXX";
    int descriptor;
    {
        InterruptBlock block;  // registered before an interrupt could miss it
        // mkstemp replaces the X's in place and creates the file exclusively.
        descriptor = mkstemp(temporary.data());
        if (descriptor < 0) return -1;
        LiveTemporaries().push_back(temporary);
    }
    if (destination.exists) {
        // Not every process may hand a file to another owner; the mode is kept regardless.
        if (fchown(descriptor, destination.status.st_uid, destination.status.st_gid) != 0 &&
            fchown(descriptor, static_cast<uid_t>(-1), destination.status.st_gid) != 0) {
            errno = 0;
        }
        fchmod(descriptor, destination.status.st_mode & 07777);
    } else {
        // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
    return descriptor;
}

bool WriteAll(int descriptor, std::string_view bytes, const std::string& name, FileError& error) {
    while (!bytes.empty()) {
        // Pieces of at most 1 GiB. The loop goes on after a partial write or an EINTR.
        const ssize_t written = write(descriptor, bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30));
        if (written < 0) {
            if (errno == EINTR) continue;
            error = Failure(name, "cannot write", Reason(errno));
            // Since PrepareFileHandling ignores SIGPIPE, a departed reader shows up here as EPIPE.
            error.brokenPipe = errno == EPIPE;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReplaceWith(const std::string& temporary, const std::string& destination, std::string& reason) {
    // rename replaces the destination in one step, within the folder.
    if (::rename(temporary.c_str(), destination.c_str()) == 0) return true;
    reason = Reason(errno);
    return false;
}

// Syncing the folder makes a finished rename last across a crash. Failures here are not reported.
void SyncFolder(const std::string& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

// Serializes all-or-nothing writes into one folder across processes: an advisory lock on
// the folder itself, so nothing is left behind.
struct FolderLock {
    int descriptor;
    explicit FolderLock(const std::string& folder)
        : descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (descriptor >= 0) {
            // Retried after EINTR. If the folder cannot be opened, the lock is simply not taken.
            while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (descriptor >= 0) close(descriptor);
    }
};

}  // namespace

void PrepareFileHandling() {
    // A reader that goes away is reported by write() as EPIPE, which the tool ends on quietly.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // While the handler runs, the other two signals are held off, so it does not run twice at
    // once.
    for (int interrupt : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, interrupt);
    for (int interrupt : {SIGINT, SIGTERM, SIGHUP}) sigaction(interrupt, &action, nullptr);
}

InputFile::~InputFile() {
    if (owned && handle >= 0) close(static_cast<int>(handle));
}

bool OpenInput(const std::string& path, InputFile& input, FileError& error) {
    input.name = path;
    if (path == StandardStream) {
        input.handle = STDIN_FILENO;
        input.owned = false;
        return true;
    }
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = Failure(path, "cannot open", Reason(errno));
        return false;
    }
    struct stat status {};
    // fstat is done on the open descriptor, so the folder check and the size both describe the
    // file that was actually opened.
    fstat(descriptor, &status);
    if (S_ISDIR(status.st_mode)) {
        close(descriptor);
        error = {path + ": is a directory", false};
        return false;
    }
    input.handle = descriptor;
    input.owned = true;
    if (S_ISREG(status.st_mode)) input.size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

std::optional<std::size_t> ReadInput(InputFile& input, char* buffer, std::size_t capacity, FileError& error) {
    for (;;) {
        // A count of zero is the end of the input.
        const ssize_t count = read(static_cast<int>(input.handle), buffer, capacity);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno == EINTR) continue;
        error = Failure(input.name == StandardStream ? "standard input" : input.name, "cannot read", Reason(errno));
        return std::nullopt;
    }
}

OutputFile::~OutputFile() { DiscardOutput(*this); }

bool OpenOutput(const std::string& path, OutputFile& output, FileError& error) {
    output.name = path;
    if (path == StandardStream) {
        output.kind = OutputKind::StandardOutput;
        output.handle = STDOUT_FILENO;
        return true;
    }
    Destination destination;
    if (!InspectDestination(path, destination, error)) return false;
    output.destination = destination.path;
    // An existing file that is not regular is truncated and written into. A missing file goes the
    // temporary route.
    if (destination.exists && !S_ISREG(destination.status.st_mode)) {
        // A device, FIFO or terminal is written into, never replaced.
        const int descriptor = open(destination.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) {
            error = Failure(path, "cannot write", Reason(errno));
            return false;
        }
        output.kind = OutputKind::Direct;
        output.handle = descriptor;
        return true;
    }
    output.kind = OutputKind::Replaced;
    const int descriptor = CreateTemporaryFor(destination, output.temporary);
    if (descriptor < 0) {
        // errno is saved before any other call can change it.
        const int code = errno;
        output.temporary.clear();
        error = Failure(path, "cannot write", Reason(code));
        return false;
    }
    output.handle = descriptor;
    return true;
}

bool WriteOutput(OutputFile& output, std::string_view bytes, FileError& error) {
    if (!WriteAll(static_cast<int>(output.handle), bytes,
                  output.kind == OutputKind::StandardOutput ? "standard output" : output.name, error)) {
        return false;
    }
#ifdef __linux__
    // Start writing this piece to disk now, so the flush before the rename has little left.
    if (output.kind == OutputKind::Replaced) {
        sync_file_range(static_cast<int>(output.handle), output.written, static_cast<off_t>(bytes.size()),
                        SYNC_FILE_RANGE_WRITE);
    }
#endif
    output.written += static_cast<std::int64_t>(bytes.size());
    return true;
}

bool CommitOutput(OutputFile& output, FileError& error) {
    if (output.kind == OutputKind::StandardOutput) return true;
    const int descriptor = static_cast<int>(output.handle);
    if (output.kind == OutputKind::Direct) {
        output.handle = -1;
        // A failing close is reported, since a device may report a write error only then.
        if (close(descriptor) != 0) {
            error = Failure(output.name, "cannot write", Reason(errno));
            return false;
        }
        return true;
    }
    const bool synced = fsync(descriptor) == 0;
    // Each errno is saved right after its own call; the message uses the first failure.
    const int syncError = errno;
    const bool closed = close(descriptor) == 0;
    const int closeError = errno;
    output.handle = -1;
    if (!synced || !closed) {
        error = Failure(output.name, "cannot write", Reason(!synced ? syncError : closeError));
        DiscardOutput(output);
        return false;
    }
    InterruptBlock block;
    std::string reason;
    const bool renamed = ReplaceWith(output.temporary, output.destination, reason);
    if (!renamed) {
        unlink(output.temporary.c_str());
        error = Failure(output.name, "cannot write", reason);
    }
    ForgetTemporary(output.temporary);
    output.temporary.clear();
    // The folder is synced only when the rename happened.
    if (renamed) SyncFolder(FolderPart(output.destination));
    return renamed;
}

void DiscardOutput(OutputFile& output) {
    if (output.handle >= 0 && output.kind != OutputKind::StandardOutput) close(static_cast<int>(output.handle));
    output.handle = -1;
    if (!output.temporary.empty()) {
        InterruptBlock block;
        unlink(output.temporary.c_str());
        Unregister(output.temporary);
        output.temporary.clear();
    }
}

bool WriteAllOrNothing(const std::vector<PlannedFile>& files, FileError& error, RenameFunction rename) {
    if (rename == nullptr) rename = ReplaceWith;

    // Lock every folder involved (in one order, so two runs cannot each hold one), then look
    // at the destinations: what another run did before the lock is settled by then.
    std::vector<Destination> destinations(files.size());
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!InspectDestination(files[i].path, destinations[i], error)) return false;
        folders.push_back(FolderPart(destinations[i].path));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const std::string& folder : folders) locks.push_back(std::make_unique<FolderLock>(folder));
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!InspectDestination(files[i].path, destinations[i], error)) return false;
        // A missing destination is allowed; an existing one must be a regular file.
        if (destinations[i].exists && !S_ISREG(destinations[i].status.st_mode)) {
            error = Failure(files[i].path, "cannot write", "not a regular file");
            return false;
        }
    }

    std::vector<std::string> temporaries;
    auto removeTemporaries = [&temporaries] {
        InterruptBlock block;
        for (const std::string& temporary : temporaries) {
            unlink(temporary.c_str());
            Unregister(temporary);
        }
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string temporary;
        const int descriptor = CreateTemporaryFor(destinations[i], temporary);
        if (descriptor < 0) {
            error = Failure(files[i].path, "cannot write", Reason(errno));
            removeTemporaries();
            return false;
        }
        temporaries.push_back(temporary);
        // Outside Linux each file is fsynced here. On Linux one syncfs per file system follows
        // after all files are written.
        bool written = WriteAll(descriptor, files[i].contents, files[i].path, error);
#ifndef __linux__
        if (written && fsync(descriptor) != 0) {
            error = Failure(files[i].path, "cannot write", Reason(errno));
            written = false;
        }
#endif
        // A close error counts only when everything before it succeeded, so the first error stays
        // in the message.
        if (close(descriptor) != 0 && written) {
            error = Failure(files[i].path, "cannot write", Reason(errno));
            written = false;
        }
        if (!written) {
            removeTemporaries();
            return false;
        }
    }
#ifdef __linux__
    // One flush per file system rather than one per file: a catalog may hold thousands.
    for (const std::unique_ptr<FolderLock>& lock : locks) {
        // syncfs through a folder's descriptor flushes that folder's whole file system. A failure
        // is reported under the first file's name.
        if (lock->descriptor >= 0 && syncfs(lock->descriptor) != 0) {
            error = Failure(files.front().path, "cannot write", Reason(errno));
            removeTemporaries();
            return false;
        }
    }
#endif

    // The renames: no interrupt in between, and a failure puts back what was replaced. An
    // old file is kept as a hard link beside it until all are in place.
    InterruptBlock block;
    std::vector<std::string> backups(files.size());
    std::size_t done = 0;
    std::string reason;
    for (; done < files.size(); ++done) {
        if (destinations[done].exists) {
            backups[done] = temporaries[done] + ".old";
            // The backup is a hard link, so no bytes are copied. link fails if the ".old" name
            // already exists, and both names must be on one file system.
            if (link(destinations[done].path.c_str(), backups[done].c_str()) != 0) {
                reason = Reason(errno);
                backups[done].clear();
                break;
            }
        }
        // After the rename, the destination holds the new bytes and the link alone keeps the old
        // file.
        if (!rename(temporaries[done], destinations[done].path, reason)) {
            if (!backups[done].empty()) unlink(backups[done].c_str());
            backups[done].clear();
            break;
        }
    }
    const bool complete = done == files.size();
    if (!complete) {
        error = Failure(files[done].path, "cannot write", reason);
        for (std::size_t j = 0; j < done; ++j) {
            if (!backups[j].empty()) {
                ::rename(backups[j].c_str(), destinations[j].path.c_str());
            } else {
                unlink(destinations[j].path.c_str());
            }
        }
        for (std::size_t j = done; j < files.size(); ++j) unlink(temporaries[j].c_str());
    } else {
        for (const std::string& backup : backups) {
            if (!backup.empty()) unlink(backup.c_str());
        }
    }
    for (const std::string& temporary : temporaries) ForgetTemporary(temporary);
    // The folders are synced whether or not the renames completed.
    for (const std::string& folder : folders) SyncFolder(folder);
    return complete;
}

void PrintToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        // Gives up quietly on a zero count, or on any error other than EINTR.
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

#endif

std::optional<std::string> ReadWholeInput(const std::string& path, FileError& error) {
    InputFile input;
    if (!OpenInput(path, input, error)) return std::nullopt;
    std::string content;
    // Reads in 64 KiB pieces until a count of zero and keeps the whole input in memory. A read
    // error returns nullopt, discarding what was read.
    std::string chunk(1 << 16, '\0');
    for (;;) {
        const std::optional<std::size_t> count = ReadInput(input, chunk.data(), chunk.size(), error);
        if (!count) return std::nullopt;
        if (*count == 0) return content;
        content.append(chunk.data(), *count);
    }
}

bool WriteWholeOutput(const std::string& path, std::string_view contents, FileError& error) {
    OutputFile output;
    // Each step runs only if the one before it succeeded. On failure, the OutputFile's destructor
    // removes the temporary.
    return OpenOutput(path, output, error) && WriteOutput(output, contents, error) && CommitOutput(output, error);
}

}  // namespace quorlinde
