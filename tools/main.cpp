// quorlinde: the command-line tool for host developers. Encodes and decodes texts, shows
// encoded bytes and the fragment table, and turns a text catalog into resource files; for
// owners of built programs, reads their calls and texts and writes texts back into them.
//
// Exit status: 0 on success, 1 on bad input or a failed read or write, 2 on bad usage, 3 when
// host --dll cannot tell (tools/exit_status.h). A reader that goes away (a broken pipe) ends
// the run quietly with status 1.
#include "include/quorlinde_format.h"
#include "tools/files/file_platform.h"
#include "tools/front/patch_command.h"
#include "tools/front/program_commands.h"
#include "tools/front/rc_command.h"
#include "tools/front/text_commands.h"
#include "tools/run_guard.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

namespace {

using namespace quorlinde;

// A command's run over the options the command line filled in.
using Runner = std::function<int()>;

// Adds a command's options (`Options`, by `Add`) to `command` and gives `Run` over them,
// to be called once the command line is parsed.
template <typename Options, void (*Add)(CLI::App&, Options&), int (*Run)(const Options&)>
Runner Define(CLI::App& command) {
    const auto options = std::make_shared<Options>();
    Add(command, *options);
    return [options] { return Run(*options); };
}

// The commands, one row each: a new command is a new row, its front (tools/front/) beside.
struct Command {
    const char* name;
    Runner (*define)(CLI::App& command);
};

const Command Commands[] = {
    {"encode", Define<InputOutputOptions, AddEncodeOptions, RunEncode>},
    {"decode", Define<InputOutputOptions, AddDecodeOptions, RunDecode>},
    {"inspect", Define<InputOutputOptions, AddInspectOptions, RunInspect>},
    {"table", Define<TableOptions, AddTableOptions, RunTable>},
    {"rc", Define<RcOptions, AddRcOptions, RunRc>},
    {"extract", Define<InputOutputOptions, AddExtractOptions, RunExtract>},
    {"host", Define<HostOptions, AddHostOptions, RunHost>},
    {"dll", Define<DllOptions, AddDllOptions, RunDll>},
    {"patch", Define<PatchOptions, AddPatchOptions, RunPatch>},
};

// Writes what --help or --version print; a failed write fails the run like any other.
int PrintToStandardOutput(const std::string& text) {
    FileError error;
    return WriteWholeOutput(StandardStream, text, error) ? ExitSuccess : Fail(error);
}

// The message form asked for, read before the command line is parsed, so that even a usage
// error comes in it.
void ReadDiagnosticsFormat(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool msvc = argument == "--diagnostics-format=msvc" ||
                          (argument == "--diagnostics-format" && i + 1 < argc && std::string_view(argv[i + 1]) == "msvc");
        if (msvc) SetDiagnosticsFormat(DiagnosticsFormat::Msvc);
    }
}

int Run(int argc, char** argv) {
    PrepareFileHandling();
    ReadDiagnosticsFormat(argc, argv);
    // CLI11 would answer an unknown command with "A subcommand is required".
    if (argc > 1 && argv[1][0] != '-' &&
        std::none_of(std::begin(Commands), std::end(Commands),
                     [&](const Command& command) { return std::string_view(argv[1]) == command.name; })) {
        return FailUsage(std::string("unknown command '") + argv[1] + "'");
    }

    CLI::App app{"Encode texts for Quorlinde.dll, inspect encoded bytes, and turn a text catalog into "
                 "resource files for a Windows host.",
                 "quorlinde"};
    app.require_subcommand(1);
    // A path such as /work/texts.catalog is a file name on every system, never an option.
    app.allow_windows_style_options(false);
    // Options of the tool itself may also follow the command.
    app.fallthrough();
    std::string diagnosticsFormat = "gnu";
    app.add_option("--diagnostics-format", diagnosticsFormat,
                   "gnu: 'quorlinde: FILE:LINE:COLUMN: message' (the default); msvc: "
                   "'FILE(LINE,COLUMN): error QL0001: message', which Visual Studio's Error List reads")
        ->check(CLI::IsMember({"gnu", "msvc"}));
    app.set_version_flag("--version", std::string("quorlinde ") + QUORLINDE_TOOL_VERSION + " (encoded-text format " +
                                          std::to_string(QUORLINDE_FORMAT_VERSION) + ")");
    app.footer("Exit status: 0 on success, 1 on bad input or a failed read or write, 2 on bad usage,\n"
               "3 when 'host --dll' cannot tell whether the DLL fits (a token not known).\n"
               "Output files are replaced whole or not at all (symbolic links are followed, devices and\n"
               "FIFOs written into), keeping the mode of the file they replace.\n"
               "Run 'quorlinde COMMAND --help' for a command's options.\n");

    std::vector<std::pair<CLI::App*, Runner>> parsers;
    for (const Command& command : Commands) {
        CLI::App* parser = app.add_subcommand(command.name);
        parsers.emplace_back(parser, command.define(*parser));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) return FailUsage(error.what());
        std::ostringstream text;
        std::ostringstream ignored;
        app.exit(error, text, ignored);
        return PrintToStandardOutput(text.str());
    }
    for (const auto& [parser, run] : parsers) {
        if (parser->parsed()) return run();
    }
    return FailUsage("no command given");
}

}  // namespace

#ifdef _WIN32
// Windows passes the command line as UTF-16; the tool works in UTF-8 throughout.
int wmain(int argc, wchar_t** argv) {
    return quorlinde::RunGuarded([&] {
        std::vector<std::string> arguments = quorlinde::platform::Utf8Arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& argument : arguments) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        return Run(argc, pointers.data());
    });
}
#else
int main(int argc, char** argv) {
    return quorlinde::RunGuarded([&] { return Run(argc, argv); });
}
#endif
