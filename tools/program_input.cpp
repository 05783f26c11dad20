#include "tools/program_input.h"

#include "pe/pe_file.h"

#include <algorithm>
#include <cstdint>

namespace quorlinde {
namespace {

// A program is read this many bytes at a time.
constexpr std::uint64_t PieceSize = std::uint64_t{1} << 20;

}  // namespace

std::optional<std::string> ReadProgram(const std::string& path, const std::string& displayName, FileError& error) {
    InputFile input;
    if (!OpenInput(path, input, error)) return std::nullopt;
    const auto refuse = [&](const std::string& reason) -> std::optional<std::string> {
        error = {displayName + ": " + reason, false};
        return std::nullopt;
    };
    if (input.size && *input.size > pe::LargestPeFile) {
        return refuse(std::to_string(*input.size) + " bytes, larger than a PE file can be (4 GiB)");
    }
    std::string bytes;
    std::string reason;
    for (;;) {
        // Asked again after every piece: the headers say how far the program reaches once they
        // are all read, and the first bytes already show most files that are no program.
        const std::optional<std::uint64_t> extent = pe::PeFileExtent(bytes, reason);
        if (!extent) return refuse(reason);
        if (*extent <= bytes.size()) return bytes;
        // A 32-bit build cannot hold every program a 64-bit one can.
        if (*extent > bytes.max_size()) return refuse("larger than this build of the tool can hold");
        if (input.size) bytes.reserve(static_cast<std::size_t>(std::min(*extent, *input.size)));
        const std::size_t had = bytes.size();
        const auto piece = static_cast<std::size_t>(std::min(*extent - had, PieceSize));
        bytes.resize(had + piece);
        const std::optional<std::size_t> count = ReadInput(input, bytes.data() + had, piece, error);
        if (!count) return std::nullopt;
        bytes.resize(had + *count);
        // A file that ends before its headers say: ReadPeFile tells what is missing.
        if (*count == 0) return bytes;
    }
}

}  // namespace quorlinde
