// quorlinde: the command-line tool for host developers. Encodes and decodes texts, shows
// encoded bytes and the fragment table, and turns a text catalog into resource files.
//
// Exit status: 0 on success, 1 on bad input, 2 on bad usage.
#include "include/quorlinde_format.h"
#include "tools/commands.h"
#include "tools/file_io.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

namespace {

using namespace quorlinde;

void PrintDiagnostics(const CommandResult& result) {
    for (const std::string& line : result.diagnostics) std::cerr << line << "\n";
}

int Fail(const std::string& message) {
    std::cerr << "quorlinde: " << message << "\n";
    return ExitBadInput;
}

// Reads `inputPath`, runs `command` on it and writes its output to `outputPath`.
template <typename Command>
int RunFilter(const std::string& inputPath, const std::string& outputPath, Command command) {
    std::string error;
    const std::optional<std::string> input = ReadInput(inputPath, error);
    if (!input) return Fail(error);
    std::string output;
    const CommandResult result = command(*input, output);
    PrintDiagnostics(result);
    if (result.status != ExitSuccess) return result.status;
    if (!WriteOutputs({{outputPath, std::move(output)}}, error)) return Fail(error);
    return ExitSuccess;
}

std::string DisplayName(const std::string& path) { return path == StandardStream ? "<stdin>" : path; }

// Resource file names go into the script between quotes; keep them to plain characters.
std::string BinaryStemFor(const std::filesystem::path& script) {
    const std::string stem = script.stem().string();
    const bool plain = !stem.empty() && stem.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                "0123456789._-") == std::string::npos;
    return plain ? stem : "text";
}

int RunRc(const std::string& catalogPath, const std::string& scriptPath) {
    std::string error;
    const std::optional<std::string> catalog = ReadInput(catalogPath, error);
    if (!catalog) return Fail(error);
    const std::filesystem::path script(scriptPath);
    ResourceSet resources;
    const CommandResult result = RcCommand(*catalog, DisplayName(catalogPath), BinaryStemFor(script), resources);
    PrintDiagnostics(result);
    if (result.status != ExitSuccess) return result.status;
    std::vector<OutputFile> files;
    for (ResourceFile& file : resources.files) {
        files.push_back({(script.parent_path() / file.name).string(), std::move(file.bytes)});
    }
    files.push_back({scriptPath, std::move(resources.script)});  // renamed last
    if (!WriteOutputs(files, error)) return Fail(error);
    return ExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Encode texts for Quorlinde.dll, inspect encoded bytes, and turn a text catalog into "
                 "resource files for a Windows host.",
                 "quorlinde"};
    app.require_subcommand(1);
    app.footer("Exit status: 0 on success, 1 on bad input, 2 on bad usage.\n"
               "Run 'quorlinde COMMAND --help' for a command's options.\n");

    std::string input = StandardStream;
    std::string output = StandardStream;
    auto addInputOutput = [&](CLI::App* command, const std::string& what) {
        command->add_option("input", input, what + ", or - for standard input (the default)");
        command->add_option("-o,--output", output, "write to this file instead of standard output");
    };

    CLI::App* encode = app.add_subcommand("encode", "Encode a text into its shortest form (bytes)");
    addInputOutput(encode, "file holding the text (one final line break is ignored)");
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
    rc->add_option("-o,--output", script, "the resource script to write (e.g. texts.rc); the .bin files go beside it")
        ->required();
    rc->footer("Each text becomes an RCDATA resource with identifier set number + " +
               std::to_string(QUORLINDE_STRING_SET_BASE) + ".");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);
        }
        std::cerr << "quorlinde: " << error.what() << "\nRun 'quorlinde --help' for usage.\n";
        return ExitBadUsage;
    }

    if (encode->parsed()) {
        return RunFilter(input, output, [&](const std::string& in, std::string& out) {
            return EncodeCommand(in, DisplayName(input), out);
        });
    }
    if (decode->parsed()) {
        return RunFilter(input, output, [](const std::string& in, std::string& out) { return DecodeCommand(in, out); });
    }
    if (inspect->parsed()) {
        return RunFilter(input, output, [](const std::string& in, std::string& out) { return InspectCommand(in, out); });
    }
    if (table->parsed()) {
        std::string text;
        TableCommand(text);
        std::string error;
        return WriteOutputs({{output, std::move(text)}}, error) ? ExitSuccess : Fail(error);
    }
    return RunRc(catalog, script);
}
