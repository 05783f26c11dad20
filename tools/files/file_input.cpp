// Reading inputs of file_io.h: a file or standard input, within a limit for its kind.
#include "tools/files/file_io.h"

#include <algorithm>

namespace quorlinde {

// Closes the handle only when `owned` is set, so standard input is never closed here.
InputFile::~InputFile() {
    std::string ignored;
    if (owned && handle != platform::NoHandle) platform::CloseFile(handle, ignored);
}

// Shows the limit in the largest unit that divides it exactly: a limit of 4294967296 bytes reads
// "4 GiB", 1610612736 reads "1536 MiB", and anything else is given in bytes.
std::string TooLargeReason(const InputLimit& limit, std::uint64_t size, bool moreThan) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    const std::string shown = limit.bytes % GiB == 0   ? std::to_string(limit.bytes / GiB) + " GiB"
                              : limit.bytes % MiB == 0 ? std::to_string(limit.bytes / MiB) + " MiB"
                                                       : std::to_string(limit.bytes) + " bytes";
    return (moreThan ? "more than " : "") + std::to_string(size) + " bytes, larger than " + limit.kind + " can be (" +
           shown + ")";
}

bool OpenInput(const std::string& path, InputFile& input, FileError& error) {
    input.name = path;
    // Standard input gets no `state`, so its size is unknown and only ReadRest's running count
    // bounds it.
    if (path == StandardStream) {
        input.handle = platform::StandardInput();
        input.owned = false;
        return true;
    }
    std::string reason;
    if (!platform::OpenForReading(path, input.handle, input.state, reason)) {
        error = FileFailure(path, "cannot open", reason);
        return false;
    }
    input.owned = true;
    return true;
}

std::optional<std::size_t> ReadInput(InputFile& input, char* buffer, std::size_t capacity, FileError& error) {
    std::size_t count = 0;
    std::string reason;
    if (platform::Read(input.handle, buffer, capacity, count, reason)) return count;
    // Names "standard input" in the error rather than "-".
    error = FileFailure(input.name == StandardStream ? "standard input" : input.name, "cannot read", reason);
    return std::nullopt;
}

bool WithinLimit(const InputFile& input, const std::string& displayName, const InputLimit& limit, FileError& error) {
    // An input of unknown size passes here; ReadRest then stops it as soon as it passes the limit.
    if (!input.state || input.state->size <= limit.bytes) return true;
    error = {displayName + ": " + TooLargeReason(limit, input.state->size, false), false};
    return false;
}

void ReserveForWhole(const InputFile& input, std::string& bytes) {
    // Checking against max_size first keeps `size + InputPiece` from overflowing.
    if (input.state && input.state->size <= bytes.max_size() - InputPiece &&
        bytes.capacity() < input.state->size + InputPiece) {
        bytes.reserve(static_cast<std::size_t>(input.state->size + InputPiece));
    }
}

bool ReadRest(InputFile& input, const std::string& displayName, const InputLimit& limit, std::string& bytes,
              FileError& error) {
    const auto refuse = [&](const std::string& reason) {
        error = {displayName + ": " + reason, false};
        return false;
    };
    if (!WithinLimit(input, displayName, limit, error)) return false;
    ReserveForWhole(input, bytes);
    for (;;) {
        // The true size is unknown once the reads stop, so the message says "more than" the limit.
        // For example, with a limit of 10 and 8 bytes held, the next piece is 3 bytes, and if all
        // of them arrive the count of 11 is refused here.
        if (bytes.size() > limit.bytes) return refuse(TooLargeReason(limit, limit.bytes, true));
        // One byte past the limit is enough to know that an input passes it.
        const auto piece = static_cast<std::size_t>(std::min(InputPiece, limit.bytes + 1 - bytes.size()));
        const std::size_t had = bytes.size();
        if (piece > bytes.max_size() - had) return refuse(TooLargeForThisBuild);
        bytes.resize(had + piece);
        const std::optional<std::size_t> count = ReadInput(input, bytes.data() + had, piece, error);
        if (!count) return false;
        bytes.resize(had + *count);
        // A read of zero bytes marks the end of the input.
        if (*count == 0) return true;
    }
}

std::optional<std::string> ReadWholeInput(const std::string& path, const std::string& displayName,
                                          const InputLimit& limit, FileError& error) {
    InputFile input;
    std::string content;
    // On every return, `input`'s destructor closes any file it opened.
    if (!OpenInput(path, input, error) || !ReadRest(input, displayName, limit, content, error)) return std::nullopt;
    return content;
}

}  // namespace quorlinde
