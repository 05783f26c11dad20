// The all-or-nothing plan of file_io.h: many files written together, each folder locked once,
// every destination checked before the first is touched, and a failed rename rolled back.
#include "tools/files/file_io.h"

#include "tools/files/temporary_files.h"

#include <algorithm>
#include <map>
#include <memory>

namespace quorlinde {
namespace {

using platform::Destination;
using platform::FileIdentity;
using platform::Folder;

// A folder opened once, however many names lead to it; closed (and unlocked) at the end.
struct OpenFolders {
    std::vector<std::unique_ptr<Folder>> folders;
    std::map<std::string, Folder*> byPath;
    ~OpenFolders() {
        for (const std::unique_ptr<Folder>& folder : folders) platform::CloseFolder(*folder);
    }
    // The open folder that `path` names, opening it if no open one has its identity.
    Folder* Open(const std::string& path, std::string& reason) {
        if (const auto known = byPath.find(path); known != byPath.end()) return known->second;
        auto folder = std::make_unique<Folder>();
        if (!platform::OpenFolder(path, *folder, reason)) return nullptr;
        Folder* open = nullptr;
        for (const std::unique_ptr<Folder>& other : folders) {
            if (other->identity == folder->identity) open = other.get();
        }
        if (open != nullptr) {
            platform::CloseFolder(*folder);
        } else {
            folders.push_back(std::move(folder));
            open = folders.back().get();
        }
        byPath.emplace(path, open);
        return open;
    }
};

// One file of an all-or-nothing write, from its temporary to its place.
struct Step {
    Destination destination;
    Folder* folder = nullptr;
    std::string temporary;  // until renamed into place
    std::string backup;     // the old file, until the whole write succeeds
    bool unchanged = false;  // the destination already holds the contents: left alone
};

// Whether the regular file `path` holds exactly `contents`.
bool HoldsExactly(const std::string& path, std::string_view contents) {
    platform::Handle handle = platform::NoHandle;
    std::optional<platform::FileState> state;
    std::string reason;
    if (!platform::OpenForReading(path, handle, state, reason)) return false;
    bool same = state && state->size == contents.size();
    std::string piece(std::size_t{1} << 16, '\0');
    for (std::size_t offset = 0; same;) {
        std::size_t count = 0;
        if (!platform::Read(handle, piece.data(), piece.size(), count, reason)) {
            same = false;
        } else if (count == 0) {
            same = offset == contents.size();
            break;
        } else {
            same = offset + count <= contents.size() && contents.substr(offset, count) == std::string_view(piece.data(), count);
            offset += count;
        }
    }
    platform::CloseFile(handle, reason);
    return same;
}

// Removes whatever temporaries are left when the plan ends early, exceptions included.
struct TemporaryCleanup {
    std::vector<Step>& steps;
    ~TemporaryCleanup() {
        for (Step& step : steps) RemoveTemporary(*step.folder, step.temporary);
    }
};

// An all-or-nothing write between its stages: every folder open once and locked, and every
// destination settled under the locks. The folders are closed, and unlocked, last.
struct LockedPlan {
    std::vector<Step> steps;          // one per planned file, in the caller's order
    OpenFolders folders;
    std::vector<Folder*> lockOrder;   // by identity, the order every run locks in
};

// Stage 1, plan and lock: opens each destination's folder once and locks them all in
// identity order, so that two runs cannot each hold a folder that the other waits for; then
// looks at every destination again under the locks, so that what another run did before is
// settled. Refuses a destination that is not a regular file, and two names of one file.
// Marks the destinations that already hold their contents. Writes no file.
bool PlanAndLock(const std::vector<PlannedFile>& files, LockedPlan& plan, FileError& error) {
    plan.steps.resize(files.size());
    std::string reason;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Step& step = plan.steps[i];
        if (!platform::InspectDestination(files[i].path, step.destination, reason) ||
            (step.folder = plan.folders.Open(step.destination.folder, reason)) == nullptr) {
            error = FileFailure(files[i].path, "cannot write", reason);
            return false;
        }
    }
    for (const std::unique_ptr<Folder>& folder : plan.folders.folders) plan.lockOrder.push_back(folder.get());
    std::sort(plan.lockOrder.begin(), plan.lockOrder.end(),
              [](const Folder* a, const Folder* b) { return a->identity < b->identity; });
    for (Folder* folder : plan.lockOrder) platform::LockFolder(*folder);
    for (Folder* folder : plan.lockOrder) RemoveStaleTemporaries(*folder);

    std::map<FilePlace, std::size_t> places;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Step& step = plan.steps[i];
        Destination& destination = step.destination;
        if (!platform::InspectDestination(files[i].path, destination, reason)) {
            error = FileFailure(files[i].path, "cannot write", reason);
            return false;
        }
        if (destination.exists && !destination.regular) {
            error = FileFailure(files[i].path, "cannot write", "not a regular file");
            return false;
        }
        const FilePlace place = destination.exists
                                    ? FilePlace{destination.identity, {}}
                                    : FilePlace{step.folder->identity, platform::LeafKey(destination.leaf)};
        const auto [first, inserted] = places.emplace(place, i);
        if (!inserted) {
            error = FileFailure(files[i].path, "cannot write", "the same file as " + files[first->second].path);
            return false;
        }
        // A file that already holds its contents keeps its time stamp: builds that depend on
        // it do not run again.
        step.unchanged = destination.exists && HoldsExactly(platform::PathOf(destination), files[i].contents);
    }
    return true;
}

// Stage 2, write the temporaries: each changed file's contents go to a temporary beside its
// destination, and reach the disk (one flush per file system where the system has one, else
// one per file). Changes no destination.
bool WriteTemporaries(const std::vector<PlannedFile>& files, LockedPlan& plan, FileError& error) {
    std::string reason;
    const bool flushEachFile = !platform::HasFileSystemFlush();
    for (std::size_t i = 0; i < files.size(); ++i) {
        Step& step = plan.steps[i];
        if (step.unchanged) continue;
        platform::Handle handle = platform::NoHandle;
        if (!CreateTemporary(*step.folder, step.destination, step.temporary, handle, reason)) {
            error = FileFailure(files[i].path, "cannot write", reason);
            return false;
        }
        bool brokenPipe = false;
        const bool written = platform::WriteAll(handle, files[i].contents, reason, brokenPipe) &&
                             (!flushEachFile || platform::FlushFile(handle, reason));
        std::string closeReason;
        const bool closed = platform::CloseFile(handle, closeReason);
        if (!written || !closed) {
            error = FileFailure(files[i].path, "cannot write", written ? closeReason : reason);
            return false;
        }
    }
    // One flush per file system rather than one per file: a catalog may hold thousands.
    for (Folder* folder : plan.lockOrder) {
        if (!flushEachFile && !platform::FlushFileSystem(*folder, reason)) {
            error = FileFailure(files.front().path, "cannot write", reason);
            return false;
        }
    }
    return true;
}

// Puts back what the swap replaced before step `failed` failed, the last replaced first: a
// kept old file returns to its name, a new file is removed. An old file that cannot be put
// back stays under its backup name, which `error` gains beside the destination's.
void RollBack(const std::vector<PlannedFile>& files, LockedPlan& plan, std::size_t failed, FileError& error) {
    for (std::size_t j = failed; j-- > 0;) {
        Step& step = plan.steps[j];
        if (step.unchanged) continue;
        if (step.backup.empty()) {
            platform::RemoveEntry(*step.folder, step.destination.leaf);
        } else if (!platform::PutBackBackup(*step.folder, step.backup, step.destination)) {
            // The old file is not lost: say where it is, and leave it there.
            Destination kept = step.destination;
            kept.leaf = step.backup;
            error.message += "; and " + files[j].path + " could not be put back: its old contents are in " +
                             platform::PathOf(kept);
        }
    }
}

// Stage 3, swap or roll back: with no interrupt in between, keeps each existing destination
// under a backup name and renames its temporary into place, in the caller's order. When one
// fails, RollBack undoes the rest; when all succeed, the backups are removed. Destinations
// marked unchanged are never touched.
bool SwapOrRollBack(const std::vector<PlannedFile>& files, LockedPlan& plan, FileError& error,
                    FailureInjection inject) {
    platform::InterruptGuard guard;
    std::string reason;
    std::size_t failed = files.size();
    for (std::size_t i = 0; i < files.size() && failed == files.size(); ++i) {
        Step& step = plan.steps[i];
        if (step.unchanged) continue;
        if (step.destination.exists && !KeepBackup(*step.folder, step.destination, step.backup, reason)) {
            failed = i;
        } else if ((inject != nullptr && !inject(files[i].path, reason)) ||
                   !platform::ReplaceDestination(*step.folder, step.temporary, step.destination, reason)) {
            if (!step.backup.empty()) platform::RemoveEntry(*step.folder, step.backup);
            step.backup.clear();
            failed = i;
        } else {
            ForgetTemporary(step.folder->handle, step.temporary);
            step.temporary.clear();
        }
    }
    if (failed != files.size()) {
        error = FileFailure(files[failed].path, "cannot write", reason);
        RollBack(files, plan, failed, error);
    } else {
        for (const Step& step : plan.steps) {
            if (!step.backup.empty()) platform::RemoveEntry(*step.folder, step.backup);
        }
    }
    for (Folder* folder : plan.lockOrder) platform::FlushFolder(*folder, reason);
    return failed == files.size();
}

}  // namespace

std::vector<std::optional<FilePlace>> PlacesOfOutputs(const std::vector<std::string>& outputs) {
    std::vector<std::optional<FilePlace>> places;
    // A folder's identity is looked up once, however many outputs it holds.
    std::map<std::string, std::optional<FileIdentity>> folders;
    for (const std::string& output : outputs) {
        Destination destination;
        std::string reason;
        if (!platform::InspectDestination(output, destination, reason)) {
            places.emplace_back();
        } else if (destination.exists) {
            places.push_back(FilePlace{destination.identity, {}});
        } else {
            auto folder = folders.find(destination.folder);
            if (folder == folders.end()) {
                folder = folders.emplace(destination.folder, platform::IdentityOf(destination.folder)).first;
            }
            if (folder->second) {
                places.push_back(FilePlace{*folder->second, platform::LeafKey(destination.leaf)});
            } else {
                places.emplace_back();
            }
        }
    }
    return places;
}

std::optional<FilePlace> PlaceOfInput(const std::string& input) {
    if (input == StandardStream) return std::nullopt;
    const std::optional<FileIdentity> identity = platform::IdentityOf(input);
    if (!identity) return std::nullopt;
    return FilePlace{*identity, {}};
}

bool WriteAllOrNothing(const std::vector<PlannedFile>& files, FileError& error, FailureInjection inject) {
    LockedPlan plan;
    if (!PlanAndLock(files, plan, error)) return false;
    TemporaryCleanup cleanup{plan.steps};  // before the folders are unlocked
    return WriteTemporaries(files, plan, error) && SwapOrRollBack(files, plan, error, inject);
}

bool WriteAllIntoFolder(const std::string& folderPath, const std::vector<PlannedFile>& files, FileError& error) {
    bool created = false;
    std::string reason;
    if (!platform::CreateFolder(folderPath, created, reason)) {
        error = FileFailure(folderPath, "cannot make the folder", reason);
        return false;
    }
    if (WriteAllOrNothing(files, error)) return true;
    if (created) platform::RemoveEmptyFolder(folderPath);
    return false;
}

void RemoveBeside(const std::string& folderPath, const std::vector<std::string>& leaves) {
    if (leaves.empty()) return;
    Folder folder;
    std::string reason;
    if (!platform::OpenFolder(folderPath, folder, reason)) return;
    platform::LockFolder(folder);
    for (const std::string& leaf : leaves) platform::RemoveEntry(folder, leaf);
    platform::CloseFolder(folder);
}

}  // namespace quorlinde
