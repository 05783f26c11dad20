// One output of file_io.h through its life: opened beside its destination, written, then
// renamed into place or discarded.
#include "tools/files/file_io.h"

#include "tools/files/temporary_files.h"

namespace quorlinde {

// Undoes an output that was not committed; after a successful CommitOutput the handle is NoHandle
// and the temporary name is empty, so only the folder is left to close.
OutputFile::~OutputFile() {
    DiscardOutput(*this);
    platform::CloseFolder(folder);
}

bool OpenOutput(const std::string& path, OutputFile& output, FileError& error, const OutputOptions& options) {
    output.name = path;
    // The standard stream name writes to the process's standard output, so no destination is
    // inspected and nothing is renamed.
    if (path == StandardStream) {
        output.kind = OutputKind::StandardOutput;
        output.handle = platform::StandardOutput();
        return true;
    }
    std::string reason;
    if (!platform::InspectDestination(path, output.destination, reason)) {
        error = FileFailure(path, "cannot write", reason);
        return false;
    }
    if (output.destination.exists && !output.destination.regular) {
        // A device, FIFO or terminal is written into, never replaced.
        if (!platform::OpenDirect(output.destination, output.handle, reason)) {
            error = FileFailure(path, "cannot write", reason);
            return false;
        }
        output.kind = OutputKind::Direct;
        return true;
    }
    // Anything else, whether an existing regular file or a name not yet there, is written to a
    // fresh temporary in the same folder and renamed over the destination on commit.
    output.kind = OutputKind::Replaced;
    if (options.newPermissions) output.destination.newPermissions = *options.newPermissions;
    if (!platform::OpenFolder(output.destination.folder, output.folder, reason)) {
        error = FileFailure(path, "cannot write", reason);
        return false;
    }
    // The lock comes before the sweep and before the new temporary; the sweep removes only files
    // left by runs that are gone.
    if (options.lockFolder) platform::LockFolder(output.folder);
    RemoveStaleTemporaries(output.folder);
    if (!CreateTemporary(output.folder, output.destination, output.temporary, output.handle, reason)) {
        error = FileFailure(path, "cannot write", reason);
        return false;
    }
    return true;
}

bool WriteOutput(OutputFile& output, std::string_view bytes, FileError& error) {
    std::string reason;
    bool brokenPipe = false;
    if (!platform::WriteAll(output.handle, bytes, reason, brokenPipe)) {
        error = FileFailure(output.kind == OutputKind::StandardOutput ? "standard output" : output.name, "cannot write",
                        reason);
        // Lets the caller tell a reader that went away from other write errors.
        error.brokenPipe = brokenPipe;
        return false;
    }
    // The range starts at the bytes already written: with 4096 written and 100 more, write-back
    // covers 4096 to 4196, and written becomes 4196.
    if (output.kind == OutputKind::Replaced) platform::StartWriteBack(output.handle, output.written, bytes.size());
    output.written += bytes.size();
    return true;
}

bool CommitOutput(OutputFile& output, FileError& error) {
    if (output.kind == OutputKind::StandardOutput) return true;
    std::string reason;
    const platform::Handle handle = output.handle;
    // Taken out first, so DiscardOutput or the destructor never closes this handle a second time,
    // whatever happens below.
    output.handle = platform::NoHandle;
    if (output.kind == OutputKind::Direct) {
        if (platform::CloseFile(handle, reason)) return true;
        error = FileFailure(output.name, "cannot write", reason);
        return false;
    }
    const bool flushed = platform::FlushFile(handle, reason);
    std::string closeReason;
    const bool closed = platform::CloseFile(handle, closeReason);
    if (!flushed || !closed) {
        // Both steps always run; a failed flush is reported ahead of a failed close.
        error = FileFailure(output.name, "cannot write", flushed ? closeReason : reason);
        DiscardOutput(output);
        return false;
    }
    {
        // Interrupts are held until the rename and the list of live temporaries agree again.
        platform::InterruptGuard guard;
        // Under the folder lock, no other run of the tool replaces the file between this look
        // and the rename; any other writer shows in the file's times.
        if (output.readAs && platform::StateOf(platform::PathOf(output.destination)) != output.readAs) {
            error = {output.name + " changed since it was read: nothing written", false};
            DiscardOutput(output);
            return false;
        }
        if (!platform::ReplaceDestination(output.folder, output.temporary, output.destination, reason)) {
            error = FileFailure(output.name, "cannot write", reason);
            DiscardOutput(output);
            return false;
        }
        // The temporary name no longer names a file, so it leaves the list and is emptied, which
        // makes the destructor's DiscardOutput do nothing.
        ForgetTemporary(output.folder.handle, output.temporary);
        output.temporary.clear();
    }
    // The file is already in place, so a failed folder flush does not fail the commit.
    platform::FlushFolder(output.folder, reason);
    return true;
}

// Can run more than once, since the handle is reset and the temporary name emptied; standard
// output is never closed.
void DiscardOutput(OutputFile& output) {
    std::string ignored;
    if (output.handle != platform::NoHandle && output.kind != OutputKind::StandardOutput) {
        platform::CloseFile(output.handle, ignored);
    }
    output.handle = platform::NoHandle;
    RemoveTemporary(output.folder, output.temporary);
}

bool WriteWholeOutput(const std::string& path, std::string_view contents, FileError& error) {
    OutputFile output;
    // The && chain stops at the first failure, and the local output's destructor then removes any
    // temporary.
    return OpenOutput(path, output, error) && WriteOutput(output, contents, error) && CommitOutput(output, error);
}

}  // namespace quorlinde
