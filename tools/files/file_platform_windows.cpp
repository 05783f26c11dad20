// The tool's file operations on Windows (file_platform.h). File names are UTF-8 above this
// file and UTF-16 below it.
#include "tools/files/file_platform.h"

#include "tools/files/file_paths.h"
#include "tools/files/windows_shared.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quorlinde::platform {
namespace {

// The system's message for the calling thread's last error, captured before another call can
// overwrite it.
std::string LastError() { return SystemMessage(GetLastError()); }

// Each of these codes means the reader of a pipe is gone, reported as a broken pipe just as EPIPE
// is on POSIX.
bool IsBrokenPipe(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

// The calls here take paths, not a folder handle, so each name is joined to the folder's path. A
// folder of "." leaves the name relative.
std::string InFolder(const Folder& folder, const std::string& leaf) {
    return folder.path == "." ? leaf : folder.path + "\\" + leaf;
}

void SplitDestination(const std::string& path, Destination& destination) {
    SplitPath(WindowsPaths, path, destination.folder, destination.leaf);
}

// The 32-bit volume serial number and the 64-bit file index from its two halves: high 1 and low 2
// give 0x100000002.
FileIdentity IdentityOfInformation(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// On failure this gives the all-zero identity rather than nullopt.
FileIdentity IdentityOfHandle(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return {};
    return IdentityOfInformation(information);
}

// The state of the regular file `file` is open on; nullopt for anything else.
std::optional<FileState> StateOfHandle(HANDLE file) {
    // FILE_TYPE_DISK rules out pipes and consoles, and the attribute rules out folders.
    // Permissions stay 0, and the times are the 100 ns counts from FileBasicInfo.
    BY_HANDLE_FILE_INFORMATION information{};
    FILE_BASIC_INFO times{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        return std::nullopt;
    }
    FileState state;
    state.identity = IdentityOfInformation(information);
    state.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    state.modified = times.LastWriteTime.QuadPart;
    state.changed = times.ChangeTime.QuadPart;
    return state;
}

// The path of the file that `file` is open on, symbolic links and junctions followed; the
// "\\?\" prefix is dropped so that messages and folder names read as usual.
std::optional<std::string> FinalPathOf(HANDLE file) {
    // 32768 wide characters is the longest extended-length path. A returned length at or beyond
    // the buffer means it did not fit.
    std::wstring path(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0 || length >= path.size()) return std::nullopt;
    path.resize(length);
    // "\\?\UNC\server\share\x" becomes "\\server\share\x". Dropping 8 characters and prepending
    // two backslashes keeps the UNC form.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        path = L"\\\\" + path.substr(8);
    } else if (path.rfind(L"\\\\?\\", 0) == 0) {
        path = path.substr(4);
    }
    return Narrow(path);
}

// A name's kind of "already exists", told apart from real failures.
bool IsNameTaken(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

}  // namespace

std::string PathOf(const Destination& destination) { return JoinPath(WindowsPaths, destination.folder, destination.leaf); }

// Checks for a folder by attributes before opening. Opening with GENERIC_WRITE then also shows
// whether the user may write, as faccessat does on POSIX.
bool InspectDestination(const std::string& name, Destination& destination, std::string& reason) {
    const std::wstring wide = Wide(name);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = "Is a directory";
        return false;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only ERROR_FILE_NOT_FOUND means the output will be created. A missing folder
        // (ERROR_PATH_NOT_FOUND) or denied access is reported.
        if (code != ERROR_FILE_NOT_FOUND) {
            reason = SystemMessage(code);
            return false;
        }
        SplitDestination(name, destination);
        // A name ending in a separator has no leaf to create, so it counts as not found.
        if (destination.leaf.empty()) {
            reason = SystemMessage(ERROR_FILE_NOT_FOUND);
            return false;
        }
        destination.exists = false;
        return true;
    }
    destination.exists = true;
    // Anything but a disk file (console, pipe, device) is written into directly, not replaced.
    destination.regular = GetFileType(file) == FILE_TYPE_DISK;
    if (destination.regular) {
        destination.identity = IdentityOfHandle(file);
        // The file a symbolic link leads to is the one replaced, in its own folder.
        SplitDestination(FinalPathOf(file).value_or(name), destination);
    } else {
        // A device keeps the name as given, since OpenDirect opens it again by that name.
        SplitDestination(name, destination);
    }
    CloseHandle(file);
    return true;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    // Access 0 with FILE_FLAG_BACKUP_SEMANTICS opens folders as well as files, only to read their
    // identity.
    HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    const FileIdentity identity = IdentityOfHandle(file);
    CloseHandle(file);
    return identity;
}

std::optional<FileState> StateOf(const std::string& path) {
    // FILE_READ_ATTRIBUTES is all StateOfHandle needs, and the wide sharing does not disturb a
    // writer.
    HANDLE file = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<FileState> state = StateOfHandle(file);
    CloseHandle(file);
    return state;
}

// Upper-cases through UTF-16 so that, for example, "a.txt" and "A.TXT" give one key, as the file
// system treats them.
std::string LeafKey(std::string_view leaf) {
    std::wstring wide = Wide(std::string(leaf));
    if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return Narrow(wide);
}

bool OpenFolder(const std::string& path, Folder& folder, std::string& reason) {
    // FILE_SHARE_DELETE lets entries still be renamed and removed while the folder is held open.
    HANDLE handle = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = LastError();
        return false;
    }
    folder.handle = FromHandle(handle);
    folder.path = path;
    // The identity names the lock in LockFolder, so two paths to one folder share one lock.
    folder.identity = IdentityOfHandle(handle);
    return true;
}

void CloseFolder(Folder& folder) {
    // The mutex is released before its handle is closed so that a waiting run gets it at once.
    if (folder.lock != NoHandle) {
        ReleaseMutex(AsHandle(folder.lock));
        CloseHandle(AsHandle(folder.lock));
        folder.lock = NoHandle;
    }
    if (folder.handle != NoHandle) CloseHandle(AsHandle(folder.handle));
    folder.handle = NoHandle;
}

void LockFolder(const Folder& folder) {
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\quorlinde-rc-%016llx-%016llx",
                  static_cast<unsigned long long>(folder.identity.volume),
                  static_cast<unsigned long long>(folder.identity.file));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    // If the mutex cannot be made, the call returns without a lock and the run goes on unlocked.
    if (mutex == nullptr) return;
    // WAIT_ABANDONED: a run that held it was killed; the lock is ours now all the same.
    WaitForSingleObject(mutex, INFINITE);
    // Stored through a const Folder so that CloseFolder can release the mutex later.
    const_cast<Folder&>(folder).lock = FromHandle(mutex);
}

std::vector<std::string> EntriesStartingWith(const Folder& folder, std::string_view prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The pattern is the folder path, the prefix and "*". A folder that cannot be searched, or has
    // no match, gives an empty list.
    HANDLE search = FindFirstFileW(Wide(InFolder(folder, std::string(prefix) + "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(Narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool FlushFolder(const Folder&, std::string&) {
    return true;  // renames are made with MOVEFILE_WRITE_THROUGH
}

bool HasFileSystemFlush() { return false; }

bool FlushFileSystem(const Folder&, std::string& reason) {
    // There is no whole-file-system flush here, so HasFileSystemFlush says false and this only
    // reports that.
    reason = SystemMessage(ERROR_NOT_SUPPORTED);
    return false;
}

bool OpenDirect(const Destination& destination, Handle& handle, std::string& reason) {
    // Opens the existing device without truncating it, with the same sharing as
    // InspectDestination.
    HANDLE file = CreateFileW(Wide(PathOf(destination)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = LastError();
        return false;
    }
    handle = FromHandle(file);
    return true;
}

Attempt TryCreateExclusive(const Folder& folder, const Destination&, const std::string& leaf, Handle& handle,
                           std::string& reason) {
    // CREATE_NEW fails on an existing name. DELETE access with only FILE_SHARE_DELETE shared lets
    // the open file still be renamed into place. The destination's attributes are copied later, in
    // ReplaceDestination.
    HANDLE file = CreateFileW(Wide(InFolder(folder, leaf)).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        handle = FromHandle(file);
        return Attempt::Done;
    }
    const DWORD code = GetLastError();
    reason = SystemMessage(code);
    // Only ERROR_FILE_EXISTS counts as a taken name; every other code is a failure.
    return code == ERROR_FILE_EXISTS ? Attempt::NameTaken : Attempt::Failed;
}

bool WriteAll(Handle handle, std::string_view bytes, std::string& reason, bool& brokenPipe) {
    while (!bytes.empty()) {
        // Each WriteFile gets at most 1 GiB to fit a DWORD. A short write drops the written part
        // and the loop goes on.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle), bytes.data(), chunk, &written, nullptr)) {
            const DWORD code = GetLastError();
            reason = SystemMessage(code);
            brokenPipe = IsBrokenPipe(code);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// There is no early write-back here, so FlushFile does all the flushing.
void StartWriteBack(Handle, std::uint64_t, std::uint64_t) {}

bool FlushFile(Handle handle, std::string& reason) {
    if (FlushFileBuffers(AsHandle(handle))) return true;
    reason = LastError();
    return false;
}

bool CloseFile(Handle handle, std::string& reason) {
    if (CloseHandle(AsHandle(handle))) return true;
    reason = LastError();
    return false;
}

bool ReplaceDestination(const Folder& folder, const std::string& leaf, const Destination& destination,
                        std::string& reason) {
    const std::wstring temporary = Wide(InFolder(folder, leaf));
    const std::wstring target = Wide(PathOf(destination));
    // ReplaceFileW keeps the replaced file's access list (MoveFileExW would give the new file
    // the folder's defaults); the attributes are copied first, since not every implementation
    // of ReplaceFileW (Wine's) carries them.
    if (destination.exists) {
        constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & Kept) != 0) {
            // Only hidden, system, archive and not-indexed are carried over; read-only is not
            // among them.
            SetFileAttributesW(temporary.c_str(), attributes & Kept);
        }
    }
    // An existing file is replaced so that it keeps its access list. A missing one is moved into
    // place with write-through, which FlushFolder relies on.
    const bool done =
        destination.exists
            ? ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
            : MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (done) return true;
    reason = LastError();
    return false;
}

Attempt TryLink(const Folder& folder, const Destination& destination, const std::string& leaf, std::string& reason) {
    // The path of the final file, since InspectDestination split the resolved path into folder and
    // leaf.
    const std::wstring target = Wide(PathOf(destination));
    const std::wstring backup = Wide(InFolder(folder, leaf));
    if (CreateHardLinkW(backup.c_str(), target.c_str(), nullptr)) return Attempt::Done;
    DWORD code = GetLastError();
    // A file system without hard links (FAT) keeps a copy instead.
    if (!IsNameTaken(code)) {
        // Copying with failIfExists TRUE never overwrites an existing backup name, just as the
        // hard link does not.
        if (CopyFileW(target.c_str(), backup.c_str(), TRUE)) return Attempt::Done;
        code = GetLastError();
    }
    if (IsNameTaken(code)) {
        // Both "exists" codes are reported with one message, so a taken name reads the same
        // whichever call hit it.
        reason = SystemMessage(ERROR_FILE_EXISTS);
        return Attempt::NameTaken;
    }
    reason = SystemMessage(code);
    return Attempt::Failed;
}

bool PutBackBackup(const Folder& folder, const std::string& backupLeaf, const Destination& destination) {
    // Moves the backup over the destination with write-through; the system's reason is not kept.
    return MoveFileExW(Wide(InFolder(folder, backupLeaf)).c_str(), Wide(PathOf(destination)).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Errors, a missing file among them, are ignored.
void RemoveEntry(const Folder& folder, const std::string& leaf) { DeleteFileW(Wide(InFolder(folder, leaf)).c_str()); }

bool CreateFolder(const std::string& path, bool& created, std::string& reason) {
    // A null security descriptor gives the new folder the defaults it inherits. An existing folder
    // gives success with `created` false.
    created = CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
    if (created) return true;
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // The attributes are read to tell an existing folder, which is fine, from a file of that name.
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return true;
    }
    reason = code == ERROR_ALREADY_EXISTS ? "it exists and is not a folder" : SystemMessage(code);
    return false;
}

// RemoveDirectoryW fails on a folder that is not empty, and that failure is ignored.
void RemoveEmptyFolder(const std::string& path) { RemoveDirectoryW(Wide(path).c_str()); }

bool OpenForReading(const std::string& path, Handle& handle, std::optional<FileState>& state, std::string& reason) {
    // Checked before opening so that a folder is refused with the same words as on POSIX.
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = "Is a directory";
        return false;
    }
    // Sharing read and write lets other programs keep the input open. The sequential-scan flag
    // suits one pass from start to end.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = LastError();
        return false;
    }
    handle = FromHandle(file);
    // StateOfHandle gives nullopt for a pipe or console, so only a disk file gets a state.
    state = StateOfHandle(file);
    return true;
}

bool Read(Handle handle, char* buffer, std::size_t capacity, std::size_t& count, std::string& reason) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!ReadFile(AsHandle(handle), buffer, chunk, &read, nullptr)) {
        const DWORD code = GetLastError();
        // A closed pipe and end of file end the input like a zero-byte read, not as errors.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {  // the writer closed the pipe
            count = 0;
            return true;
        }
        reason = SystemMessage(code);
        return false;
    }
    count = read;
    return true;
}

// Runs on the console handler's thread, where allocating is safe.
void RemoveRegistered(Handle folder, const std::string& name) {
    // Only the folder's handle is passed, so its path is read back from the handle before the name
    // is joined to it.
    const std::optional<std::string> folderPath = FinalPathOf(AsHandle(folder));
    if (folderPath) DeleteFileW(Wide(*folderPath + "\\" + name).c_str());
}

}  // namespace quorlinde::platform
