#include "tools/front/text_commands.h"

#include "tools/text/coding_commands.h"

#include <CLI/CLI.hpp>

namespace quorlinde {
namespace {

// Input is read, and output written, this many bytes at a time.
constexpr std::size_t PieceSize = std::size_t{1} << 20;
constexpr std::size_t InspectPieceSize = std::size_t{1} << 16;
// decode's output (up to four times its piece) stays in the processor's cache between the
// expansion and the write.
constexpr std::size_t DecodePieceSize = std::size_t{1} << 17;

// Reads `inputPath` `pieceSize` bytes at a time and writes what
// `process(piece, last, scratch, input)` makes of each piece (a view, usually into its
// scratch) to `outputPath`, then asks `finish` whether the run succeeded; the output is kept
// only if it did.
template <typename Process, typename Finish>
int RunStream(const std::string& inputPath, const std::string& outputPath, std::size_t pieceSize, Process process,
              Finish finish) {
    FileError error;
    InputFile input;
    if (!OpenInput(inputPath, input, error)) return Fail(error);
    OutputFile output;
    if (!OpenOutput(outputPath, output, error)) return Fail(error);
    std::string piece(pieceSize, '\0');
    std::string scratch;
    for (bool last = false; !last;) {
        const std::optional<std::size_t> count = ReadInput(input, piece.data(), piece.size(), error);
        if (!count) return Fail(error);
        last = *count == 0;
        const std::string_view produced = process(std::string_view(piece.data(), *count), last, scratch, input);
        if (!produced.empty() && !WriteOutput(output, produced, error)) return Fail(error);
    }
    const CommandResult result = finish();
    PrintDiagnostics(result);
    if (result.status != ExitSuccess) return result.status;
    return CommitOutput(output, error) ? ExitSuccess : Fail(error);
}

void AddInputAndOutput(CLI::App& command, InputOutputOptions& options, const std::string& what) {
    command.add_option("input", options.input, what + ", or - for standard input (the default)");
    command.add_option("-o,--output", options.output, "write to this file instead of standard output");
}

}  // namespace

void AddEncodeOptions(CLI::App& command, InputOutputOptions& options) {
    command.description("Encode a text into its shortest form (bytes)");
    AddInputAndOutput(command, options,
                     "file holding the text (a leading byte order mark and one final line break are ignored)");
}

void AddDecodeOptions(CLI::App& command, InputOutputOptions& options) {
    command.description("Expand encoded bytes back into their text");
    AddInputAndOutput(command, options, "file holding the encoded bytes");
}

void AddInspectOptions(CLI::App& command, InputOutputOptions& options) {
    command.description("List each encoded byte with its offset and fragment");
    AddInputAndOutput(command, options, "file holding the encoded bytes");
}

int RunEncode(const InputOutputOptions& options) {
    EncodeState state;
    state.inputName = DisplayName(options.input);
    return RunStream(
        options.input, options.output, PieceSize,
        [&state](std::string_view piece, bool last, std::string& scratch, const InputFile&) {
            scratch.clear();
            EncodeChunk(state, piece, last, scratch);
            return std::string_view(scratch);
        },
        [&state] { return FinishEncode(state); });
}

int RunDecode(const InputOutputOptions& options) {
    return RunStream(
        options.input, options.output, DecodePieceSize,
        [](std::string_view piece, bool, std::string& scratch, const InputFile&) { return DecodeChunk(piece, scratch); },
        [] { return CommandResult{}; });
}

int RunInspect(const InputOutputOptions& options) {
    std::uint64_t offset = 0;
    int width = 0;
    // About 30 bytes of listing per input byte: small pieces keep the listing's buffer small.
    return RunStream(
        options.input, options.output, InspectPieceSize,
        [&](std::string_view piece, bool, std::string& scratch, const InputFile& input) {
            scratch.clear();
            if (width == 0) {
                width = InspectOffsetWidth(input.state ? input.state->size : 0);
                InspectHeading(width, scratch);
            }
            InspectChunk(piece, offset, width, scratch);
            offset += piece.size();
            return std::string_view(scratch);
        },
        [] { return CommandResult{}; });
}

void AddTableOptions(CLI::App& command, TableOptions& options) {
    command.description("Print the fragment table");
    command.add_option("-o,--output", options.output, "write to this file instead of standard output");
}

int RunTable(const TableOptions& options) {
    std::string text;
    TableCommand(text);
    FileError error;
    return WriteWholeOutput(options.output, text, error) ? ExitSuccess : Fail(error);
}

}  // namespace quorlinde
