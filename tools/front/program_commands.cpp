/*
 * Binds and runs the commands that read a built program. Each reads the program with ReadProgram,
 * parses it with pe::ReadPeFile and writes one result to a file or standard output. extract turns
 * resource texts into a catalog. host reports the program's LoadStrings calls and token, can merge
 * what an observing build recorded, and can also write a matching DLL folder or instead judge a
 * given DLL. dll writes the DLL folder from a token given on the command line. RunOnProgram
 * carries the shared read-parse-write path, and WriteDllFolder and WrittenDllLine are shared by
 * host and dll.
 */
#include "tools/front/program_commands.h"

#include "include/quorlinde_format.h"
#include "library/observed_format.h"
#include "pe/pe_file.h"
#include "tools/diagnostics.h"
#include "tools/files/file_io.h"
#include "tools/program/carried_dlls.h"
#include "tools/program/extract.h"
#include "tools/program/host_report.h"
#include "tools/program/observed_file.h"
#include "tools/program/report_text.h"
#include "tools/program/observed_report.h"
#include "tools/program/program_input.h"

#include <CLI/CLI.hpp>

namespace quorlinde {
namespace {

void AddProgramInput(CLI::App& command, std::string& input) {
    command.add_option("input", input, "the program or DLL (PE32 or PE32+: x86, x64, ARM64)")->required();
}

// Reads the program `inputPath` (the directories `needed` of it) and writes what
// `describe(image, file)` makes of it to `outputPath`.
template <typename Describe>
int RunOnProgram(const std::string& inputPath, const std::string& outputPath, pe::Directories needed,
                 Describe describe) {
    FileError error;
    // A read failure goes through Fail, while a parse failure is printed here; both end as
    // ExitFailure.
    const std::optional<std::string> file = ReadProgram(inputPath, DisplayName(inputPath), error);
    if (!file) return Fail(error);
    pe::PeFile image;
    std::string reason;
    // `needed` selects the directories ReadPeFile must parse. A failure's reason is prefixed with
    // the display name, e.g. "<stdin>: " for standard input.
    if (!pe::ReadPeFile(*file, image, reason, needed)) {
        PrintMessage(ToolMessage(DiagnosticCode::FileFailure, DisplayName(inputPath) + ": " + reason));
        return ExitFailure;
    }
    // describe receives both the parsed image and the raw bytes, and its text is written whole.
    return WriteWholeOutput(outputPath, describe(image, *file), error) ? ExitSuccess : Fail(error);
}

// Writes Quorlinde.dll for `machine` accepting `token` (the observing build when there is
// none), and its import libraries, into `folder`, all or nothing; false once the reason is
// printed.
bool WriteDllFolder(pe::Machine machine, std::optional<std::uint32_t> token, const std::string& folder) {
    std::vector<PlannedFile> files;
    std::string reason;
    // A token selects the DLL accepting it, while no token selects the observing build's plan.
    const bool planned = token ? PlanDllFiles(machine, *token, folder, files, reason)
                               : PlanObservingDllFiles(machine, folder, files, reason);
    // A plan failure is printed before anything is written into the folder.
    if (!planned) {
        PrintMessage(ToolMessage(DiagnosticCode::FileFailure, reason));
        return false;
    }
    FileError error;
    // Fail prints the error; its status is dropped because callers only need false.
    if (!WriteAllIntoFolder(folder, files, error)) {
        Fail(error);
        return false;
    }
    return true;
}

// The line that says what WriteDllFolder wrote into `folder`.
std::string WrittenDllLine(pe::Machine machine, std::optional<std::uint32_t> token, const std::string& folder) {
    if (!token) {
        // The observing line names only Quorlinde.dll, matching the dll footer's "only
        // Quorlinde.dll is written" for --observe.
        return "Written to " + folder + ": the observing build of Quorlinde.dll for " + MachineName(machine) +
               ", NOT FOR RELEASE: it accepts every token and records each call in " QUORLINDE_OBSERVED_FILE_NAME
               " beside the program.\n";
    }
    return "Written to " + folder + ": Quorlinde.dll for " + MachineName(machine) + " accepting token " + Hex(*token, 8) +
           ", Quorlinde.lib and libQuorlinde.dll.a.\n";
}

// Reads the program at `path` into `file` and `image`; false after saying why not.
bool LoadProgram(const std::string& path, std::string& file, pe::PeFile& image) {
    FileError error;
    std::optional<std::string> bytes = ReadProgram(path, DisplayName(path), error);
    // This comma expression prints through Fail, drops its status and returns false.
    if (!bytes) return Fail(error), false;
    file = std::move(*bytes);
    std::string reason;
    // All directories are parsed here, since ReportHost and CheckDllFits both take the whole
    // image.
    if (pe::ReadPeFile(file, image, reason, pe::Directories::All)) return true;
    PrintMessage(ToolMessage(DiagnosticCode::FileFailure, DisplayName(path) + ": " + reason));
    return false;
}

// host --dll: one line saying whether the DLL fits the program (and the calls `observed`,
// when given); exit 1 when it does not, 3 when a token is not known and it cannot be checked.
int RunHostWithDll(const HostOptions& options, const std::optional<ObservedCalls>& observed) {
    std::string programFile, dllFile;
    pe::PeFile program, dll;
    // Each failed load has already printed why. Short-circuiting means a program that fails to
    // load stops the DLL from being read.
    if (!LoadProgram(options.input, programFile, program) || !LoadProgram(*options.dll, dllFile, dll)) {
        return ExitFailure;
    }
    const HostReport programReport = ReportHost(program, programFile);
    const HostReport dllReport = ReportHost(dll, dllFile);
    // With observed calls, the program's report first takes the observed token. CheckObservedCalls
    // then also requires the DLL to accept those calls.
    DllCheck check = CheckDllFits(observed ? WithObservedToken(programReport, *observed) : programReport, dll, dllReport);
    if (observed) check = CheckObservedCalls(check, programReport, dllReport, *observed, DisplayName(*options.observed));
    const std::string dllName = DisplayName(*options.dll), programName = DisplayName(options.input);
    // The three verdicts give three line forms: fits (naming the observed file when given), does
    // not fit, and cannot be checked, each followed by check.why where there is one.
    const std::string line =
        check.verdict == DllCheck::Verdict::Fits
            ? dllName + " fits " + programName +
                  (observed ? " and the calls observed in " + DisplayName(*options.observed) : std::string()) + "\n"
        : check.verdict == DllCheck::Verdict::DoesNotFit ? dllName + " does not fit " + programName + ": " + check.why + "\n"
                                                         : dllName + " cannot be checked against " + programName + ": " + check.why + "\n";
    FileError error;
    // The final newline is cut before escaping and put back after. Control characters in names or
    // reasons are escaped, yet the line still ends in a real line break.
    if (!WriteWholeOutput(options.output, EscapeControlCharacters(line.substr(0, line.size() - 1)) + "\n", error)) {
        return Fail(error);
    }
    // The exit status follows the same verdict as the line.
    return check.verdict == DllCheck::Verdict::Fits         ? ExitSuccess
           : check.verdict == DllCheck::Verdict::DoesNotFit ? ExitFailure
                                                            : ExitCannotCheck;
}

}  // namespace

void AddExtractOptions(CLI::App& command, InputOutputOptions& options) {
    command.description("Write the texts of a built program (.exe or .dll) as a catalog that rc takes back");
    AddProgramInput(command, options.input);
    command.add_option("-o,--output", options.output, "write the catalog to this file instead of standard output");
    command.footer("Every RCDATA resource with identifier 1 to 65535 is a text, set number = identifier - " +
                   std::to_string(QUORLINDE_STRING_SET_BASE) +
                   ". Every language of every text is written: neutral texts first, then each other "
                   "language after its 'language' line, so that rc gives the same texts back. Texts "
                   "that expand to nothing become comment lines. Which language a user sees, "
                   "'quorlinde host' says.");
}

int RunExtract(const InputOutputOptions& options) {
    // Texts are resources alone: a damaged import or export table does not stop extract.
    return RunOnProgram(options.input, options.output, pe::Directories::ResourcesOnly,
                        [&](const pe::PeFile& image, std::string_view) {
                            // The raw bytes are unused here; the input's display name goes with
                            // the texts to ExtractedCatalog.
                            return ExtractedCatalog(ExtractTexts(image), DisplayName(options.input));
                        });
}

void AddHostOptions(CLI::App& command, HostOptions& options) {
    command.description("Report how a built program calls LoadStrings, the caller token it passes, and its texts");
    AddProgramInput(command, options.input);
    command.add_flag("--json", options.json, "report as JSON (the field names are stable) instead of a summary");
    command.add_option("-o,--output", options.output, "write the report to this file instead of standard output");
    command.add_option("--write-dll", options.writeDll,
                       "also write a matching Quorlinde.dll for the program's machine, and its import "
                       "libraries, into this folder, as 'quorlinde dll' does; refused (status 1) when no one "
                       "token is found");
    command.add_option("--dll", options.dll,
                       "instead of the report, one line saying whether this build of Quorlinde.dll fits the "
                       "program (same machine, LoadStrings by name as ordinal 1, the program's token "
                       "accepted); exit status 1 when it does not, as for an observing build");
    command
        .add_option("--observed", options.observed,
                    "add what an observing build of Quorlinde.dll ('quorlinde dll --observe') recorded in this "
                    "file, " QUORLINDE_OBSERVED_FILE_NAME " beside the program: the tokens passed, for which set "
                    "numbers, how many calls, and the DLL that fits them; with --dll, the DLL must accept "
                    "those calls too (and their token stands for the program's when its code states none)");
    command.footer("Every use of LoadStrings is followed through the program's code: calls and tail calls "
                   "through the import (or delay-load) slot, its stub, registers and stack slots holding it, "
                   "and GetProcAddress on a handle of Quorlinde.dll. A token counts when the code states it "
                   "on every path: a constant, an initialised global that no code writes, or a caller's "
                   "argument (through up to 64 calls). accepted_token is given only when every use is "
                   "followed and all tokens agree. Given a build of Quorlinde.dll, reports the token it "
                   "accepts. The summary ends with the configure line for a DLL that accepts the host's "
                   "calls; 'quorlinde dll' or --write-dll writes that DLL without a compiler.");
}

int RunHost(const HostOptions& options) {
    // The observed file is read first, so a bad --observed fails before the program is read.
    std::optional<ObservedCalls> observed;
    if (options.observed) {
        FileError error;
        observed = ReadObservedFile(*options.observed, DisplayName(*options.observed), error);
        if (!observed) return Fail(error);
    }
    // With --dll, --json and --write-dll have no effect; the one line still goes to -o.
    if (options.dll) return RunHostWithDll(options, observed);
    // status carries a --write-dll failure out of the lambda, since RunOnProgram's result only
    // covers reading the program and writing the report.
    int status = ExitSuccess;
    const int reported = RunOnProgram(
        options.input, options.output, pe::Directories::All, [&](const pe::PeFile& image, std::string_view file) {
            const HostReport report = ReportHost(image, file);
            std::string text;
            if (options.json) {
                text = HostReportJson(report, observed ? ObservedJsonField(report, *observed, DisplayName(*options.observed))
                                                       : std::string());
            } else {
                text = HostReportSummary(report, DisplayName(options.input)) +
                       (observed ? ObservedSummary(report, *observed, DisplayName(*options.observed), DisplayName(options.input))
                                 : std::string());
            }
            if (!options.writeDll) return text;
            // Only what the report vouches for: the code's token, unless the calls observed
            // contradict it, or else the one they agree on.
            std::string why;
            const std::optional<std::uint32_t> token = VouchedToken(report, observed ? &*observed : nullptr, why);
            // Without a vouched token, the report is still returned and written, and the exit
            // status becomes failure, as the --write-dll help promises.
            if (!token) {
                PrintMessage(ToolMessage(DiagnosticCode::FileFailure, "no DLL written to " + *options.writeDll + ": " + why));
                status = ExitFailure;
            } else if (!WriteDllFolder(report.machine, *token, *options.writeDll)) {
                status = ExitFailure;
            } else if (!options.json) {
                text += WrittenDllLine(report.machine, *token, *options.writeDll);
            }
            return text;
        });
    // A report failure takes precedence over a DLL failure; both are ExitFailure.
    return reported != ExitSuccess ? reported : status;
}

void AddDllOptions(CLI::App& command, DllOptions& options) {
    command.description("Write Quorlinde.dll accepting a caller token, with its import libraries, without a compiler");
    CLI::Option* token = command.add_option("--token", options.token,
                                            "the caller token the DLL accepts: an even 32-bit value, decimal or "
                                            "0x-hexadecimal (the one 'quorlinde host' reports)");
    command
        .add_flag("--observe", options.observe,
                  "instead, the observing build, NOT FOR RELEASE: it accepts every token, expands the texts, and "
                  "records each (set number, token) pair the program passes, with counts, in " QUORLINDE_OBSERVED_FILE_NAME
                  " beside the program, which 'quorlinde host PROGRAM --observed FILE' reads")
        ->excludes(token);
    command.add_option("--machine", options.machine, MachineNames("or") + " (default: x64)");
    command.add_option("-o,--output", options.outputFolder, "the folder to write into; made if missing")->required();
    command.footer("Writes Quorlinde.dll, Quorlinde.lib (MSVC, clang-cl) and libQuorlinde.dll.a (mingw-w64, "
                   "LLVM-MinGW): the DLL this tool was installed with, with the token set in a copy, byte for "
                   "byte what 'cmake --preset <" +
                   PresetChoices() +
                   "> -DQUORLINDE_CALLER_TOKEN=<token>' builds from the same version. The tool finds its DLLs "
                   "in <prefix>/" +
                   MachineNames("and") +
                   " beside <prefix>/bin, as the package and the release archive lay them out. All files are "
                   "written, or none. With --observe, only Quorlinde.dll is written, from <machine>/observing/.");
}

int RunDll(const DllOptions& options) {
    std::string why;
    // An empty --token counts as not given, so --token "" gets this same message.
    if (!options.observe && options.token.empty()) {
        return FailUsage("give --token with the caller token the DLL accepts, or --observe for the observing build");
    }
    // With --observe no token is parsed; otherwise ParseCallerToken fills `why` when it rejects
    // the text.
    const std::optional<std::uint32_t> token = options.observe ? std::nullopt : ParseCallerToken(options.token, why);
    if (!options.observe && !token) return FailUsage(why);
    const std::optional<pe::Machine> machine = MachineNamed(options.machine);
    // Machine names are checked before any file is written.
    if (!machine) return FailUsage("unknown machine '" + options.machine + "': give " + MachineNames("or"));
    // "-" names standard output elsewhere in this tool; a DLL and its libraries are a folder.
    if (options.outputFolder == StandardStream) {
        return FailUsage("-o - would write a folder named '-': a DLL and its import libraries go into a folder; "
                         "name one (use ./- for a folder of that name)");
    }
    // WriteDllFolder prints its own reason, so only the status is returned here.
    if (!WriteDllFolder(*machine, token, options.outputFolder)) return ExitFailure;
    FileError error;
    const std::string line = WrittenDllLine(*machine, token, options.outputFolder);
    // The newline is cut before escaping and restored after, as for the host --dll line.
    return WriteWholeOutput(StandardStream, EscapeControlCharacters(line.substr(0, line.size() - 1)) + "\n", error)
               ? ExitSuccess
               : Fail(error);
}

}  // namespace quorlinde
