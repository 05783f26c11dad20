#include "tools/program/program_input.h"

#include <algorithm>
#include <cstdint>

namespace quorlinde {
namespace {

std::optional<std::string> ReadOpenProgram(InputFile& input, const std::string& displayName, ProgramReach reach,
                                           FileError& error) {
    const auto refuse = [&](const std::string& reason) -> std::optional<std::string> {
        error = {displayName + ": " + reason, false};
        return std::nullopt;
    };
    if (!WithinLimit(input, displayName, ProgramLimit, error)) return std::nullopt;
    std::string bytes;
    if (reach == ProgramReach::End) ReserveForWhole(input, bytes);
    std::string reason;
    for (;;) {
        // Asked again after every piece: the headers say how far the program reaches once they
        // are all read, and the first bytes already show most files that are no program.
        const std::optional<std::uint64_t> extent = pe::PeFileExtent(bytes, reason);
        if (!extent) return refuse(reason);
        if (*extent <= bytes.size()) break;
        // A 32-bit build cannot hold every program a 64-bit one can.
        if (*extent > bytes.max_size()) return refuse(TooLargeForThisBuild);
        if (input.state && reach == ProgramReach::Headers) {
            bytes.reserve(static_cast<std::size_t>(std::min(*extent, input.state->size)));
        }
        const std::size_t had = bytes.size();
        const auto piece = static_cast<std::size_t>(std::min(*extent - had, InputPiece));
        bytes.resize(had + piece);
        const std::optional<std::size_t> count = ReadInput(input, bytes.data() + had, piece, error);
        if (!count) return std::nullopt;
        bytes.resize(had + *count);
        // A file that ends before its headers say: ReadPeFile tells what is missing.
        if (*count == 0) return bytes;
    }
    if (reach == ProgramReach::End && !ReadRest(input, displayName, ProgramLimit, bytes, error)) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> ReadProgram(const std::string& path, const std::string& displayName, FileError& error,
                                       ProgramReach reach, std::optional<platform::FileState>* opened) {
    InputFile input;
    if (!OpenInput(path, input, error)) return std::nullopt;
    if (opened != nullptr) *opened = input.state;
    return ReadOpenProgram(input, displayName, reach, error);
}

}  // namespace quorlinde
