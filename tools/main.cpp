// quorlinde: the command-line tool for host developers. Encodes and decodes texts, shows
// encoded bytes and the fragment table, and turns a text catalog into resource files.
//
// Exit status: 0 on success, 1 on bad input or a failed read or write, 2 on bad usage. A
// reader that goes away (a broken pipe) ends the run quietly with status 1.
#include "include/quorlinde_format.h"
#include "tools/commands.h"
#include "tools/file_io.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

namespace {

using namespace quorlinde;

// Input is read, and output written, this many bytes at a time.
constexpr std::size_t PieceSize = std::size_t{1} << 20;
constexpr std::size_t InspectPieceSize = std::size_t{1} << 16;

const char* const Commands[] = {"encode", "decode", "inspect", "table", "rc"};

void PrintDiagnostics(const CommandResult& result) {
    for (const std::string& line : result.diagnostics) PrintToStandardError(line + "\n");
}

int Fail(const FileError& error) {
    if (!error.brokenPipe) PrintToStandardError("quorlinde: " + error.message + "\n");
    return ExitBadInput;
}

int FailUsage(const std::string& message) {
    PrintToStandardError("quorlinde: " + message + "\nRun 'quorlinde --help' for usage.\n");
    return ExitBadUsage;
}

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

std::string DisplayName(const std::string& path) { return path == StandardStream ? "<stdin>" : path; }

int RunEncode(const std::string& inputPath, const std::string& outputPath) {
    EncodeState state;
    state.inputName = DisplayName(inputPath);
    return RunStream(
        inputPath, outputPath, PieceSize,
        [&state](std::string_view piece, bool last, std::string& scratch, const InputFile&) {
            scratch.clear();
            EncodeChunk(state, piece, last, scratch);
            return std::string_view(scratch);
        },
        [&state] { return FinishEncode(state); });
}

int RunDecode(const std::string& inputPath, const std::string& outputPath) {
    return RunStream(
        inputPath, outputPath, PieceSize,
        [](std::string_view piece, bool, std::string& scratch, const InputFile&) { return DecodeChunk(piece, scratch); },
        [] { return CommandResult{}; });
}

int RunInspect(const std::string& inputPath, const std::string& outputPath) {
    std::uint64_t offset = 0;
    int width = 0;
    // About 30 bytes of listing per input byte: small pieces keep the listing's buffer small.
    return RunStream(
        inputPath, outputPath, InspectPieceSize,
        [&](std::string_view piece, bool, std::string& scratch, const InputFile& input) {
            scratch.clear();
            if (width == 0) {
                width = InspectOffsetWidth(input.size.value_or(0));
                InspectHeading(width, scratch);
            }
            InspectChunk(piece, offset, width, scratch);
            offset += piece.size();
            return std::string_view(scratch);
        },
        [] { return CommandResult{}; });
}

int RunRc(const std::string& catalogPath, const std::string& scriptPath, const std::string& headerPath) {
    if (scriptPath.empty() || scriptPath == StandardStream) {
        return FailUsage("rc writes files beside its script: give the script's file name with -o, not '" +
                         scriptPath + "'");
    }
    const std::filesystem::path script = std::filesystem::u8path(scriptPath);
    const std::string stem = script.stem().u8string();
    if (!IsUsableResourceStem(stem)) {
        return FailUsage("the script name '" + scriptPath +
                         "' cannot name resource files: use a name without control characters, '\"' or '\\'");
    }
    FileError error;
    const std::optional<std::string> catalog = ReadWholeInput(catalogPath, error);
    if (!catalog) return Fail(error);
    ResourceSet resources;
    const std::string headerStem = std::filesystem::u8path(headerPath).stem().u8string();
    const CommandResult result =
        RcCommand(*catalog, DisplayName(catalogPath), stem, resources,
                  headerPath.empty() ? std::nullopt : std::optional<std::string_view>(headerStem));
    PrintDiagnostics(result);
    if (result.status != ExitSuccess) return result.status;
    std::vector<PlannedFile> files;
    for (ResourceFile& file : resources.files) {
        files.push_back({(script.parent_path() / std::filesystem::u8path(file.name)).u8string(), std::move(file.bytes)});
    }
    if (!headerPath.empty()) files.push_back({headerPath, std::move(resources.header)});
    files.push_back({scriptPath, std::move(resources.script)});
    return WriteAllOrNothing(files, error) ? ExitSuccess : Fail(error);
}

int Run(int argc, char** argv) {
    PrepareFileHandling();
    // CLI11 would answer an unknown command with "A subcommand is required".
    if (argc > 1 && argv[1][0] != '-' &&
        std::none_of(std::begin(Commands), std::end(Commands), [&](const char* name) { return std::string(argv[1]) == name; })) {
        return FailUsage(std::string("unknown command '") + argv[1] + "'");
    }

    CLI::App app{"Encode texts for Quorlinde.dll, inspect encoded bytes, and turn a text catalog into "
                 "resource files for a Windows host.",
                 "quorlinde"};
    app.require_subcommand(1);
    // A path such as /work/texts.catalog is a file name on every system, never an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("quorlinde ") + QUORLINDE_TOOL_VERSION + " (encoded-text format " +
                                          std::to_string(QUORLINDE_FORMAT_VERSION) + ")");
    app.footer("Exit status: 0 on success, 1 on bad input or a failed read or write, 2 on bad usage.\n"
               "Output files are replaced whole or not at all (symbolic links are followed, devices and\n"
               "FIFOs written into), keeping the mode of the file they replace.\n"
               "Run 'quorlinde COMMAND --help' for a command's options.\n");

    std::string input = StandardStream;
    std::string output = StandardStream;
    auto addInputOutput = [&](CLI::App* command, const std::string& what) {
        command->add_option("input", input, what + ", or - for standard input (the default)");
        command->add_option("-o,--output", output, "write to this file instead of standard output");
    };

    CLI::App* encode = app.add_subcommand("encode", "Encode a text into its shortest form (bytes)");
    addInputOutput(encode, "file holding the text (a leading byte order mark and one final line break are ignored)");
    CLI::App* decode = app.add_subcommand("decode", "Expand encoded bytes back into their text");
    addInputOutput(decode, "file holding the encoded bytes");
    CLI::App* inspect = app.add_subcommand("inspect", "List each encoded byte with its offset and fragment");
    addInputOutput(inspect, "file holding the encoded bytes");
    CLI::App* table = app.add_subcommand("table", "Print the fragment table");
    table->add_option("-o,--output", output, "write to this file instead of standard output");

    std::string catalog;
    std::string script;
    CLI::App* rc = app.add_subcommand(
        "rc", "Turn a text catalog into one .bin file per text and a resource script naming them");
    rc->add_option("catalog", catalog, "catalog file: lines of '<setNumber> <text>', '#' comments")->required();
    rc->add_option("-o,--output", script,
                   "the resource script to write (e.g. texts.rc); the files <name>-<identifier>.bin go beside it")
        ->required();
    std::string header;
    rc->add_option("--header", header,
                   "also write a C header of every text's expanded length and the longest, for sizing buffers");
    rc->footer("Each text becomes an RCDATA resource with identifier set number + " +
               std::to_string(QUORLINDE_STRING_SET_BASE) +
               ". All files are written, or none: a run that fails leaves the folder as it was.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);
        }
        return FailUsage(error.what());
    }

    if (encode->parsed()) return RunEncode(input, output);
    if (decode->parsed()) return RunDecode(input, output);
    if (inspect->parsed()) return RunInspect(input, output);
    if (table->parsed()) {
        std::string text;
        TableCommand(text);
        FileError error;
        return WriteWholeOutput(output, text, error) ? ExitSuccess : Fail(error);
    }
    if (header == StandardStream) return FailUsage("rc writes its header to a file: give the header's file name");
    return RunRc(catalog, script, header);
}

}  // namespace

#ifdef _WIN32
// Windows passes the command line as UTF-16; the tool works in UTF-8 throughout.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments = quorlinde::Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return Run(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
