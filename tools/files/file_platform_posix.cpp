// The tool's file operations on POSIX systems (file_platform.h).
#include "tools/files/file_platform.h"

#include "tools/files/file_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorlinde::platform {
namespace {

// The system's message for an errno value, used as `reason` throughout this file.
std::string Reason(int code) { return std::strerror(code); }

int Descriptor(Handle handle) { return static_cast<int>(handle); }

// Device and inode together name one file across all mounted file systems, whatever path reached
// it.
FileIdentity IdentityOfStatus(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Seconds and nanoseconds folded into one count: 2 s and 5 ns give 2000000005.
std::int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The 07777 mask keeps the setuid, setgid and sticky bits as well as rwx, so a change to any of
// them also changes the state.
FileState StateOfStatus(const struct stat& status) {
    return {IdentityOfStatus(status), static_cast<std::uint64_t>(status.st_size), Nanoseconds(status.st_mtim),
            Nanoseconds(status.st_ctim), static_cast<std::uint32_t>(status.st_mode & 07777)};
}

void SplitDestination(const std::string& path, Destination& destination) {
    SplitPath(PosixPaths, path, destination.folder, destination.leaf);
}

}  // namespace

std::string PathOf(const Destination& destination) { return JoinPath(PosixPaths, destination.folder, destination.leaf); }

// Follows symbolic links one at a time with lstat and readlink, not with stat. This way a missing
// final target can still be named and replaced in its own folder. More than 40 hops ends in ELOOP.
bool InspectDestination(const std::string& name, Destination& destination, std::string& reason) {
    std::string current = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0) {
            // Only a missing name is acceptable, because it becomes a new file; any other lstat
            // error, such as EACCES on a parent, is reported.
            if (errno != ENOENT) {
                reason = Reason(errno);
                return false;
            }
            SplitDestination(current, destination);
            // A missing path ending in a separator, such as "out/", has no name to create, so it
            // is treated as not found.
            if (destination.leaf.empty()) {
                reason = Reason(ENOENT);
                return false;
            }
            destination.exists = false;
            return true;
        }
        if (!S_ISLNK(status.st_mode)) {
            if (S_ISDIR(status.st_mode)) {
                reason = Reason(EISDIR);
                return false;
            }
            // AT_EACCESS checks with the effective user and group, as the open by redirection
            // would. Only regular files are checked, so a device or FIFO is left for OpenDirect to
            // refuse.
            if (S_ISREG(status.st_mode) && faccessat(AT_FDCWD, current.c_str(), W_OK, AT_EACCESS) != 0) {
                reason = Reason(errno);
                return false;
            }
            SplitDestination(current, destination);
            destination.exists = true;
            destination.regular = S_ISREG(status.st_mode);
            destination.identity = IdentityOfStatus(status);
            destination.mode = status.st_mode & 07777;
            destination.owner = status.st_uid;
            destination.group = status.st_gid;
            return true;
        }
        // st_size of a link is its target's length. The extra room covers a link that changes
        // between lstat and readlink.
        std::string target(static_cast<std::size_t>(status.st_size) + 256, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        // An empty target cannot be followed and is reported as not found.
        if (length <= 0) {
            reason = Reason(length < 0 ? errno : ENOENT);
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        Destination link;
        SplitDestination(current, link);
        // A relative target is read from the link's folder: link "out/l" pointing to "x" continues
        // at "out/x". A link in "." or an absolute target is used as it stands.
        current = target.front() == '/' || link.folder == "." ? target : link.folder + "/" + target;
    }
    reason = Reason(ELOOP);
    return false;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    // stat follows links, so the identity is that of the final file.
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return IdentityOfStatus(status);
}

std::optional<FileState> StateOf(const std::string& path) {
    struct stat status {};
    // Folders, devices and FIFOs give nullopt as well as missing names, so only regular files have
    // a state.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return StateOfStatus(status);
}

// POSIX names are compared byte for byte, so the name itself is its key.
std::string LeafKey(std::string_view leaf) { return std::string(leaf); }

bool OpenFolder(const std::string& path, Folder& folder, std::string& reason) {
    // O_DIRECTORY makes open fail on anything that is not a folder. The descriptor then backs
    // every *at call on this Folder.
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0) {
        reason = Reason(errno);
        // A descriptor opened before fstat failed is closed, so a failed open leaves nothing held.
        if (descriptor >= 0) close(descriptor);
        return false;
    }
    folder.handle = descriptor;
    folder.path = path;
    folder.identity = IdentityOfStatus(status);
    return true;
}

void CloseFolder(Folder& folder) {
    if (folder.handle != NoHandle) close(Descriptor(folder.handle));
    folder.handle = NoHandle;
}

void LockFolder(const Folder& folder) {
    // An advisory lock on the folder itself, so nothing is left behind. Two descriptors of
    // one folder would block each other even in one process: callers lock each folder once.
    while (flock(Descriptor(folder.handle), LOCK_EX) != 0 && errno == EINTR) {
    }
}

std::vector<std::string> EntriesStartingWith(const Folder& folder, std::string_view prefix) {
    std::vector<std::string> names;
    // closedir closes the descriptor handed to fdopendir. Reading through a duplicate leaves
    // folder.handle open for later calls.
    const int copy = dup(Descriptor(folder.handle));
    if (copy < 0) return names;
    DIR* entries = fdopendir(copy);
    if (entries == nullptr) {
        close(copy);
        return names;
    }
    while (const dirent* entry = readdir(entries)) {
        // An empty prefix matches every entry, "." and ".." included.
        if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix) names.emplace_back(entry->d_name);
    }
    closedir(entries);
    return names;
}

bool FlushFolder(const Folder& folder, std::string& reason) {
    // fsync on the folder's descriptor makes its entries, such as a rename just made, durable.
    if (fsync(Descriptor(folder.handle)) == 0) return true;
    reason = Reason(errno);
    return false;
}

bool HasFileSystemFlush() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

bool FlushFileSystem(const Folder& folder, std::string& reason) {
#ifdef __linux__
    // syncfs flushes every file of the file system that holds this folder in one call.
    if (syncfs(Descriptor(folder.handle)) == 0) return true;
    reason = Reason(errno);
#else
    (void)folder;
    // Without syncfs this reports ENOSYS; callers check HasFileSystemFlush first.
    reason = Reason(ENOSYS);
#endif
    return false;
}

bool OpenDirect(const Destination& destination, Handle& handle, std::string& reason) {
    // O_TRUNC empties a file written in place. O_NOCTTY keeps a terminal from becoming the
    // controlling terminal.
    const int descriptor = open(PathOf(destination).c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        reason = Reason(errno);
        return false;
    }
    handle = descriptor;
    return true;
}

Attempt TryCreateExclusive(const Folder& folder, const Destination& destination, const std::string& leaf,
                           Handle& handle, std::string& reason) {
    // O_EXCL never opens an existing entry, so EEXIST means only that the name is taken. Mode 0600
    // keeps other users out until fchmod below sets the final mode.
    const int descriptor =
        openat(Descriptor(folder.handle), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int code = errno;
        reason = Reason(code);
        return code == EEXIST ? Attempt::NameTaken : Attempt::Failed;
    }
    if (destination.exists) {
        // Not every process may hand a file to another owner; the mode is kept regardless.
        if (fchown(descriptor, destination.owner, destination.group) != 0) {
            (void)fchown(descriptor, static_cast<uid_t>(-1), destination.group);
        }
        fchmod(descriptor, static_cast<mode_t>(destination.mode));
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once. For
        // newPermissions 0666 and umask 022 the mode becomes 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, destination.newPermissions & ~mask);
    }
    handle = descriptor;
    return Attempt::Done;
}

bool WriteAll(Handle handle, std::string_view bytes, std::string& reason, bool& brokenPipe) {
    while (!bytes.empty()) {
        // Each write is capped at 1 GiB. A short write drops the written part and the loop goes on
        // until nothing is left.
        const ssize_t written = write(Descriptor(handle), bytes.data(), std::min<std::size_t>(bytes.size(), 1u << 30));
        if (written < 0) {
            if (errno == EINTR) continue;
            reason = Reason(errno);
            // EPIPE comes back as an error rather than a signal because PrepareProcess changes
            // SIGPIPE handling.
            brokenPipe = errno == EPIPE;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void StartWriteBack(Handle handle, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
    // SYNC_FILE_RANGE_WRITE starts write-out without waiting for it, and its result is not
    // checked.
    sync_file_range(Descriptor(handle), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
    (void)offset;
    (void)length;
#endif
}

bool FlushFile(Handle handle, std::string& reason) {
    if (fsync(Descriptor(handle)) == 0) return true;
    reason = Reason(errno);
    return false;
}

bool CloseFile(Handle handle, std::string& reason) {
    if (close(Descriptor(handle)) == 0) return true;
    reason = Reason(errno);
    return false;
}

bool ReplaceDestination(const Folder& folder, const std::string& leaf, const Destination& destination,
                        std::string& reason) {
    // Both names are resolved in the one folder descriptor, so the temporary must sit in the
    // destination's own folder. rename then replaces the entry in one step.
    if (renameat(Descriptor(folder.handle), leaf.c_str(), Descriptor(folder.handle), destination.leaf.c_str()) == 0) {
        return true;
    }
    reason = Reason(errno);
    return false;
}

Attempt TryLink(const Folder& folder, const Destination& destination, const std::string& leaf, std::string& reason) {
    // Flags 0 link the entry itself without following a link. destination.leaf is already the
    // final file's name after InspectDestination.
    if (linkat(Descriptor(folder.handle), destination.leaf.c_str(), Descriptor(folder.handle), leaf.c_str(), 0) == 0) {
        return Attempt::Done;
    }
    const int code = errno;
    reason = Reason(code);
    return code == EEXIST ? Attempt::NameTaken : Attempt::Failed;
}

bool PutBackBackup(const Folder& folder, const std::string& backupLeaf, const Destination& destination) {
    // rename over the destination's name puts the backup back in one step; the system's reason is
    // not kept.
    return renameat(Descriptor(folder.handle), backupLeaf.c_str(), Descriptor(folder.handle),
                    destination.leaf.c_str()) == 0;
}

// Errors, a missing entry among them, are ignored.
void RemoveEntry(const Folder& folder, const std::string& leaf) { unlinkat(Descriptor(folder.handle), leaf.c_str(), 0); }

bool CreateFolder(const std::string& path, bool& created, std::string& reason) {
    // Mode 0777 is reduced by the umask. A folder that already exists gives success with `created`
    // false, so the caller does not remove it later.
    created = mkdir(path.c_str(), 0777) == 0;
    if (created) return true;
    const int code = errno;
    struct stat status {};
    if (code == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
    // EEXIST for something that is not a folder gets a message of its own, since the system's
    // words would only say it exists.
    reason = code == EEXIST ? "it exists and is not a folder" : Reason(code);
    return false;
}

void RemoveEmptyFolder(const std::string& path) { rmdir(path.c_str()); }

bool OpenForReading(const std::string& path, Handle& handle, std::optional<FileState>& state, std::string& reason) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        reason = Reason(errno);
        return false;
    }
    struct stat status {};
    // A folder can be opened read-only, so it is refused here, after the open.
    fstat(descriptor, &status);
    if (S_ISDIR(status.st_mode)) {
        close(descriptor);
        reason = Reason(EISDIR);
        return false;
    }
    handle = descriptor;
    // Only a regular file gets a state; a pipe or terminal leaves `state` as the caller had it.
    if (S_ISREG(status.st_mode)) state = StateOfStatus(status);
    return true;
}

bool Read(Handle handle, char* buffer, std::size_t capacity, std::size_t& count, std::string& reason) {
    for (;;) {
        const ssize_t got = read(Descriptor(handle), buffer, capacity);
        if (got >= 0) {
            // A count of 0 means end of input; EINTR is retried rather than reported.
            count = static_cast<std::size_t>(got);
            return true;
        }
        if (errno == EINTR) continue;
        reason = Reason(errno);
        return false;
    }
}

// Takes the raw descriptor and a ready string, so the signal handler needs only unlinkat and no
// allocation.
void RemoveRegistered(Handle folder, const std::string& name) { unlinkat(Descriptor(folder), name.c_str(), 0); }

}  // namespace quorlinde::platform
