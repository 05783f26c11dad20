// quorlinde: the command-line tool for host developers. Encodes and decodes texts, shows
// encoded bytes and the fragment table, and turns a text catalog into resource files; for
// owners of built programs, reads their calls and texts and writes texts back into them.
//
// Exit status: 0 on success, 1 on bad input or a failed read or write, 2 on bad usage. A
// reader that goes away (a broken pipe) ends the run quietly with status 1.
#include "include/quorlinde_format.h"
#include "pe/pe_file.h"
#include "tools/carried_dlls.h"
#include "tools/commands.h"
#include "tools/diagnostics.h"
#include "tools/extract.h"
#include "tools/file_io.h"
#include "tools/file_platform.h"
#include "tools/header_names.h"
#include "tools/host_report.h"
#include "tools/patch.h"
#include "tools/program_input.h"
#include "tools/run_guard.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <sstream>

namespace {

using namespace quorlinde;

// Input is read, and output written, this many bytes at a time.
constexpr std::size_t PieceSize = std::size_t{1} << 20;
constexpr std::size_t InspectPieceSize = std::size_t{1} << 16;
// decode's output (up to four times its piece) stays in the processor's cache between the
// expansion and the write.
constexpr std::size_t DecodePieceSize = std::size_t{1} << 17;

// Everything any command's options fill in.
struct Options {
    std::string input = StandardStream;
    std::string output = StandardStream;
    std::string catalog;
    std::string script;
    std::optional<std::string> header;
    std::vector<std::string> otherCatalogs;
    bool json = false;
    std::string token;
    std::string machine = "x64";
    std::string outputFolder;
    std::optional<std::string> writeDll;  // host: the folder for a matching DLL
    std::string patched;  // patch's -o: no default, since a program is no text for a terminal
    bool inPlace = false;
    PatchOptions patch;
    std::optional<std::string> dll;  // host: the Quorlinde.dll to check against the program
};

void PrintDiagnostics(const CommandResult& result) {
    for (const std::string& line : result.diagnostics) PrintMessage(line);
}

int Fail(const FileError& error) {
    if (!error.brokenPipe) PrintMessage(ToolMessage(DiagnosticCode::FileFailure, error.message));
    return ExitFailure;
}

int FailUsage(const std::string& message) {
    PrintMessage(ToolMessage(DiagnosticCode::BadUsage, message));
    PrintMessage("Run 'quorlinde --help' for usage.");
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

int RunEncode(const Options& options) {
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

int RunDecode(const Options& options) {
    return RunStream(
        options.input, options.output, DecodePieceSize,
        [](std::string_view piece, bool, std::string& scratch, const InputFile&) { return DecodeChunk(piece, scratch); },
        [] { return CommandResult{}; });
}

int RunInspect(const Options& options) {
    std::uint64_t offset = 0;
    int width = 0;
    // About 30 bytes of listing per input byte: small pieces keep the listing's buffer small.
    return RunStream(
        options.input, options.output, InspectPieceSize,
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

int RunTable(const Options& options) {
    std::string text;
    TableCommand(text);
    FileError error;
    return WriteWholeOutput(options.output, text, error) ? ExitSuccess : Fail(error);
}

// rc, stage by stage: check the names, parse the catalog and build the resources, plan the
// outputs (each a file of its own, none the catalog), then write them all or none.
int RunRc(const Options& options) {
    const std::string& scriptPath = options.script;
    if (scriptPath.empty() || scriptPath == StandardStream) {
        return FailUsage("rc writes files beside its script: give the script's file name with -o, not '" +
                         scriptPath + "'");
    }
    const std::filesystem::path script = std::filesystem::u8path(scriptPath);
    if (!script.has_filename()) {
        return FailUsage("'" + scriptPath + "' names a folder: give the script's file name, such as '" + scriptPath +
                         "texts.rc'");
    }
    const std::string stem = script.stem().u8string();
    if (!IsUsableResourceStem(stem)) {
        return FailUsage("the script name '" + scriptPath +
                         "' cannot name resource files: use a name without control characters, '\"' or '\\'");
    }
    if (options.header && (options.header->empty() || *options.header == StandardStream ||
                           !std::filesystem::u8path(*options.header).has_filename())) {
        return FailUsage("rc writes its header to a file: give the header's file name, not '" + *options.header + "'");
    }

    std::optional<std::string> headerStem;
    if (options.header) headerStem = std::filesystem::u8path(*options.header).stem().u8string();
    if (headerStem && IsPackagePrefix(HeaderPrefix(*headerStem))) {
        return FailUsage("the header '" + *options.header + "' would be the package's own: its names would start with " +
                         HeaderPrefix(*headerStem) + ", as quorlinde.h's do, and it could hide quorlinde.h; give " +
                         "the header (in CMake, the catalog) a name that does not start with 'quorlinde'");
    }

    FileError error;
    const std::optional<std::string> catalog = ReadWholeInput(options.catalog, error);
    if (!catalog) return Fail(error);
    ResourceSet resources;
    std::vector<OtherCatalog> others;
    // The catalog itself may be among them (a build passes every catalog of a program), and
    // one file may be named twice: each is read once.
    std::vector<platform::FileIdentity> seen;
    if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(options.catalog)) seen.push_back(*identity);
    for (const std::string& path : options.otherCatalogs) {
        const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path);
        if (identity && std::find(seen.begin(), seen.end(), *identity) != seen.end()) continue;
        if (identity) seen.push_back(*identity);
        const std::optional<std::string> text = ReadWholeInput(path, error);
        if (!text) return Fail(error);
        others.push_back({path, *text});
    }
    const CommandResult result = RcCommand(*catalog, DisplayName(options.catalog), stem, resources,
                                           headerStem ? std::optional<std::string_view>(*headerStem) : std::nullopt,
                                           others);
    PrintDiagnostics(result);
    if (result.status != ExitSuccess) return result.status;

    const std::filesystem::path folder = script.parent_path();
    std::vector<PlannedFile> files;
    for (ResourceFile& file : resources.files) {
        files.push_back({(folder / std::filesystem::u8path(file.name)).u8string(), std::move(file.bytes)});
    }
    if (options.header) files.push_back({*options.header, std::move(resources.header)});
    files.push_back({scriptPath, std::move(resources.script)});
    std::vector<std::string> outputs;
    for (const PlannedFile& file : files) outputs.push_back(file.path);
    if (const std::optional<std::string> clash = FindSharedFile(outputs, {options.catalog})) return FailUsage(*clash);

    // The resource files of texts since removed go once the new script no longer names them.
    platform::Destination oldScript;
    std::string ignored;
    FileError unread;
    const bool hasOldScript = platform::InspectDestination(scriptPath, oldScript, ignored) && oldScript.exists &&
                              oldScript.regular;
    const std::vector<std::string> stale =
        StaleResourceFiles(hasOldScript ? ReadWholeInput(scriptPath, unread).value_or("") : "", resources);
    if (!WriteAllOrNothing(files, error)) return Fail(error);
    RemoveBeside(folder.empty() ? "." : folder.u8string(), stale);
    return ExitSuccess;
}

// Reads the program `path` (the directories `needed` of it) and writes what
// `describe(image, file)` makes of it.
template <typename Describe>
int RunOnProgram(const Options& options, pe::Directories needed, Describe describe) {
    FileError error;
    const std::optional<std::string> file = ReadProgram(options.input, DisplayName(options.input), error);
    if (!file) return Fail(error);
    pe::PeFile image;
    std::string reason;
    if (!pe::ReadPeFile(*file, image, reason, needed)) {
        PrintMessage(ToolMessage(DiagnosticCode::FileFailure, DisplayName(options.input) + ": " + reason));
        return ExitFailure;
    }
    return WriteWholeOutput(options.output, describe(image, *file), error) ? ExitSuccess : Fail(error);
}

int RunExtract(const Options& options) {
    // Texts are resources alone: a damaged import or export table does not stop extract.
    return RunOnProgram(options, pe::Directories::ResourcesOnly, [&](const pe::PeFile& image, std::string_view) {
        return ExtractedCatalog(ExtractTexts(image), DisplayName(options.input));
    });
}

// Writes Quorlinde.dll for `machine` accepting `token`, and its import libraries, into
// `folder`, all or nothing; false once the reason is printed.
bool WriteDllFolder(pe::Machine machine, std::uint32_t token, const std::string& folder) {
    std::vector<PlannedFile> files;
    std::string reason;
    if (!PlanDllFiles(machine, token, folder, files, reason)) {
        PrintMessage(ToolMessage(DiagnosticCode::FileFailure, reason));
        return false;
    }
    FileError error;
    if (!WriteAllIntoFolder(folder, files, error)) {
        Fail(error);
        return false;
    }
    return true;
}

// Reads the program at `path` into `file` and `image`; false after saying why not.
bool LoadProgram(const std::string& path, std::string& file, pe::PeFile& image) {
    FileError error;
    std::optional<std::string> bytes = ReadProgram(path, DisplayName(path), error);
    if (!bytes) return Fail(error), false;
    file = std::move(*bytes);
    std::string reason;
    if (pe::ReadPeFile(file, image, reason, pe::Directories::All)) return true;
    PrintMessage(ToolMessage(DiagnosticCode::FileFailure, DisplayName(path) + ": " + reason));
    return false;
}

// host --dll: one line saying whether the DLL fits the program; exit 1 when it does not.
int RunHostWithDll(const Options& options) {
    std::string programFile, dllFile;
    pe::PeFile program, dll;
    if (!LoadProgram(options.input, programFile, program) || !LoadProgram(*options.dll, dllFile, dll)) {
        return ExitFailure;
    }
    const HostReport programReport = ReportHost(program, programFile);
    const std::string why = WhyDllDoesNotFit(programReport, dll, ReportHost(dll, dllFile));
    const std::string line = why.empty() ? DisplayName(*options.dll) + " fits " + DisplayName(options.input) + "\n"
                                         : DisplayName(*options.dll) + " does not fit " + DisplayName(options.input) +
                                               ": " + why + "\n";
    FileError error;
    if (!WriteWholeOutput(options.output, EscapeControlCharacters(line.substr(0, line.size() - 1)) + "\n", error)) {
        return Fail(error);
    }
    return why.empty() ? ExitSuccess : ExitFailure;
}

int RunHost(const Options& options) {
    if (options.dll) return RunHostWithDll(options);
    int status = ExitSuccess;
    const int reported = RunOnProgram(options, pe::Directories::All, [&](const pe::PeFile& image, std::string_view file) {
        const HostReport report = ReportHost(image, file);
        std::string text = options.json ? HostReportJson(report) : HostReportSummary(report, DisplayName(options.input));
        if (!options.writeDll) return text;
        if (!report.acceptedToken) {
            PrintMessage(ToolMessage(DiagnosticCode::FileFailure,
                                     "no DLL written to " + *options.writeDll + ": " + WhyNoMatchingDll(report)));
            status = ExitFailure;
        } else if (!WriteDllFolder(report.machine, *report.acceptedToken, *options.writeDll)) {
            status = ExitFailure;
        } else if (!options.json) {
            text += "Written to " + *options.writeDll + ": Quorlinde.dll for " + pe::MachineName(report.machine) +
                    " accepting that token, Quorlinde.lib and libQuorlinde.dll.a.\n";
        }
        return text;
    });
    return reported != ExitSuccess ? reported : status;
}

int RunDll(const Options& options) {
    std::string why;
    const std::optional<std::uint32_t> token = ParseCallerToken(options.token, why);
    if (!token) return FailUsage(why);
    const std::optional<pe::Machine> machine = MachineNamed(options.machine);
    if (!machine) return FailUsage("unknown machine '" + options.machine + "': give x86, x64 or arm64");
    return WriteDllFolder(*machine, *token, options.outputFolder) ? ExitSuccess : ExitFailure;
}

// patch: check where the program goes, read the program and the catalog, and write the
// patched program (or, in a dry run, the list of changes to standard output).
int RunPatch(const Options& options) {
    if (options.inPlace && !options.patched.empty()) return FailUsage("give -o or --in-place, not both");
    if (options.inPlace && options.input == StandardStream) return FailUsage("--in-place needs a program file, not '-'");
    if (!options.patch.dryRun && !options.inPlace && options.patched.empty()) {
        return FailUsage("patch writes a new program: give its file name with -o, or --in-place to replace " +
                         DisplayName(options.input));
    }
    if (options.patched == StandardStream) {
        return FailUsage("patch writes a program, not text: give a file name with -o, not '-'");
    }
    const std::string destination = options.inPlace ? options.input : options.patched;
    if (!options.patch.dryRun) {
        if (const std::optional<std::string> clash = FindSharedFile({destination}, {options.catalog})) return FailUsage(*clash);
    }
    FileError error;
    const std::optional<std::string> program = ReadWholeInput(options.input, error);
    if (!program) return Fail(error);
    const std::optional<std::string> catalog = ReadWholeInput(options.catalog, error);
    if (!catalog) return Fail(error);
    std::string output;
    const CommandResult result =
        PatchCommand(*program, DisplayName(options.input), *catalog, DisplayName(options.catalog), options.patch, output);
    PrintDiagnostics(result);
    if (result.status != ExitSuccess) return result.status;
    return WriteWholeOutput(options.patch.dryRun ? StandardStream : destination, output, error) ? ExitSuccess : Fail(error);
}

void ProgramInput(CLI::App& command, Options& options) {
    command.add_option("input", options.input, "the program or DLL (PE32 or PE32+: x86, x64, ARM64)")->required();
}

void InputOutputOptions(CLI::App& command, Options& options, const std::string& what) {
    command.add_option("input", options.input, what + ", or - for standard input (the default)");
    command.add_option("-o,--output", options.output, "write to this file instead of standard output");
}

// The commands, one row each: a new command is a new row.
struct Command {
    const char* name;
    const char* summary;
    void (*addOptions)(CLI::App& command, Options& options);
    int (*run)(const Options& options);
};

const Command Commands[] = {
    {"encode", "Encode a text into its shortest form (bytes)",
     [](CLI::App& command, Options& options) {
         InputOutputOptions(command, options,
                            "file holding the text (a leading byte order mark and one final line break are ignored)");
     },
     RunEncode},
    {"decode", "Expand encoded bytes back into their text",
     [](CLI::App& command, Options& options) { InputOutputOptions(command, options, "file holding the encoded bytes"); },
     RunDecode},
    {"inspect", "List each encoded byte with its offset and fragment",
     [](CLI::App& command, Options& options) { InputOutputOptions(command, options, "file holding the encoded bytes"); },
     RunInspect},
    {"table", "Print the fragment table",
     [](CLI::App& command, Options& options) {
         command.add_option("-o,--output", options.output, "write to this file instead of standard output");
     },
     RunTable},
    {"rc", "Turn a text catalog into one .bin file per text and a resource script naming them",
     [](CLI::App& command, Options& options) {
         command.add_option("catalog", options.catalog,
                            "catalog file: lines of '<setNumber> <text>' or '<setNumber> <NAME>: <text>', '#' comments")
             ->required();
         command
             .add_option("-o,--output", options.script,
                         "the resource script to write (e.g. texts.rc); the files <name>-<identifier>.bin go beside it")
             ->required();
         command.add_option("--header", options.header,
                            "also write a C header of every text's expanded length and the longest, for sizing buffers, "
                            "and each named text's set number");
         command.add_option("--also", options.otherCatalogs,
                            "the program's other catalogs: a set number shared with one of them is an error");
         command.footer("Each text becomes an RCDATA resource with identifier set number + " +
                        std::to_string(QUORLINDE_STRING_SET_BASE) +
                        ". All files are written, or none: a run that fails leaves the folder as it was.");
     },
     RunRc},
    {"extract", "Write the texts of a built program (.exe or .dll) as a catalog that rc takes back",
     [](CLI::App& command, Options& options) {
         ProgramInput(command, options);
         command.add_option("-o,--output", options.output, "write the catalog to this file instead of standard output");
         command.footer("Every RCDATA resource with identifier 1 to 65535 is a text, set number = identifier - " +
                        std::to_string(QUORLINDE_STRING_SET_BASE) +
                        ". Every language of every text is written: neutral texts first, then each other "
                        "language after its 'language' line, so that rc gives the same texts back. Texts "
                        "that expand to nothing become comment lines. Which language a user sees, "
                        "'quorlinde host' says.");
     },
     RunExtract},
    {"host", "Report how a built program calls LoadStrings, the caller token it passes, and its texts",
     [](CLI::App& command, Options& options) {
         ProgramInput(command, options);
         command.add_flag("--json", options.json, "report as JSON (the field names are stable) instead of a summary");
         command.add_option("-o,--output", options.output, "write the report to this file instead of standard output");
         command.add_option("--write-dll", options.writeDll,
                            "also write a matching Quorlinde.dll for the program's machine, and its import "
                            "libraries, into this folder, as 'quorlinde dll' does; refused (status 1) when no one "
                            "token is found");
         command.add_option("--dll", options.dll,
                            "instead of the report, one line saying whether this build of Quorlinde.dll fits the "
                            "program (same machine, LoadStrings by name as ordinal 1, the program's token "
                            "accepted); exit status 1 when it does not");
         command.footer("Every use of LoadStrings is followed through the program's code: calls and tail calls "
                        "through the import (or delay-load) slot, its stub, registers and stack slots holding it, "
                        "and GetProcAddress on a handle of Quorlinde.dll. A token counts when the code states it "
                        "on every path: a constant, an initialised global that no code writes, or a caller's "
                        "argument (through up to 4 calls). accepted_token is given only when every use is "
                        "followed and all tokens agree. Given a build of Quorlinde.dll, reports the token it "
                        "accepts. The summary ends with the configure line for a DLL that accepts the host's "
                        "calls; 'quorlinde dll' or --write-dll writes that DLL without a compiler.");
     },
     RunHost},
    {"dll", "Write Quorlinde.dll accepting a caller token, with its import libraries, without a compiler",
     [](CLI::App& command, Options& options) {
         command
             .add_option("--token", options.token,
                         "the caller token the DLL accepts: an even 32-bit value, decimal or 0x-hexadecimal "
                         "(the one 'quorlinde host' reports)")
             ->required();
         command.add_option("--machine", options.machine, "x86, x64 or arm64 (default: x64)");
         command.add_option("-o,--output", options.outputFolder, "the folder to write into; made if missing")
             ->required();
         command.footer("Writes Quorlinde.dll, Quorlinde.lib (MSVC, clang-cl) and libQuorlinde.dll.a (mingw-w64, "
                        "LLVM-MinGW): the DLL this tool was installed with, with the token set in a copy, byte for "
                        "byte what 'cmake --preset <win32|win64|winarm64> -DQUORLINDE_CALLER_TOKEN=<token>' builds "
                        "from the same version. The tool finds its DLLs in <prefix>/x86, x64 and arm64 beside "
                        "<prefix>/bin, as the package and the release archive lay them out. All files are "
                        "written, or none.");
     },
     RunDll},
    {"patch", "Replace the texts of a built program (.exe or .dll) by a catalog's, keeping everything else",
     [](CLI::App& command, Options& options) {
         ProgramInput(command, options);
         command.add_option("catalog", options.catalog, "the catalog of the texts the program is to hold")->required();
         command.add_option("-o,--output", options.patched,
                            "write the patched program to this file (the program's own name replaces it)");
         command.add_flag("--in-place", options.inPlace, "replace the program itself (as -o PROGRAM does)");
         command.add_flag("--dry-run", options.patch.dryRun,
                          "list the texts that would be added, replaced and removed, per set and language, and write "
                          "nothing");
         command.add_flag("--remove-signature", options.patch.removeSignature,
                          "patch a digitally signed program, which is refused otherwise: the signature could not stay "
                          "valid, so it is removed");
         command.footer("Every text of the program (RCDATA resources with identifiers 1 to 65535, in every "
                        "language) is replaced by the catalog's: set number + " +
                        std::to_string(QUORLINDE_STRING_SET_BASE) +
                        " = identifier, each in its catalog language. Texts the catalog lacks are removed; every "
                        "other resource, and every byte outside the resource section, is kept. The resource "
                        "section is rebuilt in place when the new one fits there, else added as a new last "
                        "section; the checksum is recomputed when the program has one. The patched program is "
                        "read back and checked before it is written, whole or not at all.");
     },
     RunPatch},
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
    app.footer("Exit status: 0 on success, 1 on bad input or a failed read or write, 2 on bad usage.\n"
               "Output files are replaced whole or not at all (symbolic links are followed, devices and\n"
               "FIFOs written into), keeping the mode of the file they replace.\n"
               "Run 'quorlinde COMMAND --help' for a command's options.\n");

    Options options;
    std::vector<std::pair<CLI::App*, const Command*>> parsers;
    for (const Command& command : Commands) {
        CLI::App* parser = app.add_subcommand(command.name, command.summary);
        command.addOptions(*parser, options);
        parsers.emplace_back(parser, &command);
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
    for (const auto& [parser, command] : parsers) {
        if (parser->parsed()) return command->run(options);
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
