/*
 * Binds patch's options and runs it. RunPatch first rejects conflicting or missing destinations,
 * then reads the program and the catalog, hands both to PatchCommand, and writes its output: to
 * standard output for a dry run, else to the destination file. When the destination is the
 * program's own file, the output is opened under a folder lock before the program is read. The
 * program's state as read is then attached to that output, so the replacement can refuse a file
 * changed since. Otherwise the output is opened only after a successful patch, carrying the
 * program's permission bits.
 */
#include "tools/front/patch_command.h"

#include "include/quorlinde_format.h"
#include "tools/catalog/catalog_input.h"
#include "tools/files/output_plan.h"
#include "tools/program/program_input.h"

#include <CLI/CLI.hpp>

namespace quorlinde {

void AddPatchOptions(CLI::App& command, PatchOptions& options) {
    command.description("Replace the texts of a built program (.exe or .dll) by a catalog's, keeping everything else");
    command.add_option("input", options.input, "the program or DLL (PE32 or PE32+: x86, x64, ARM64)")->required();
    command.add_option("catalog", options.catalog, "the catalog of the texts the program is to hold")->required();
    command.add_option("-o,--output", options.patched,
                       "write the patched program to this file (the program's own name replaces it)");
    command.add_flag("--in-place", options.inPlace,
                     "replace the program itself (as -o PROGRAM does); refused when something else changes it "
                     "after it is read");
    command.add_flag("--dry-run", options.choices.dryRun,
                     "list the texts that would be added, replaced and removed, per set and language, and write "
                     "nothing");
    command.add_flag("--allow-longer", options.choices.allowLonger,
                     "accept texts longer than every text the program holds, which is refused otherwise: a "
                     "program that sized its buffers for its texts could overrun them; give it when the "
                     "program measures each text before it loads it");
    command.add_flag("--remove-signature", options.choices.removeSignature,
                     "patch a digitally signed program, which is refused otherwise: the signature could not stay "
                     "valid, so it is removed");
    command.footer("Every text of the program (RCDATA resources with identifiers 1 to 65535, in every "
                   "language) is replaced by the catalog's: set number + " +
                   std::to_string(QUORLINDE_STRING_SET_BASE) +
                   " = identifier, each in its catalog language. Texts the catalog lacks are removed; every "
                   "other resource, and every byte outside the resource section, is kept; a text the catalog "
                   "leaves as it is keeps its bytes, and a catalog that changes nothing writes the program "
                   "as it is. The resource section is rebuilt in place when it holds nothing but the "
                   "resources and the new one fits there, else added as a new last section, and data after "
                   "the last section moves behind it; the checksum is recomputed when the program has one. "
                   "Texts longer than before are listed. The patched program is read back and checked "
                   "before it is written, whole or not at all.");
}

int RunPatch(const PatchOptions& options) {
    // These usage checks run before any file is touched. --in-place needs a named file because
    // standard input cannot be replaced, and a real run needs a destination.
    if (options.inPlace && !options.patched.empty()) return FailUsage("give -o or --in-place, not both");
    if (options.inPlace && options.input == StandardStream) return FailUsage("--in-place needs a program file, not '-'");
    if (!options.choices.dryRun && !options.inPlace && options.patched.empty()) {
        return FailUsage("patch writes a new program: give its file name with -o, or --in-place to replace " +
                         DisplayName(options.input));
    }
    // '-' is refused even with --dry-run, whose list always goes to standard output whatever -o
    // says.
    if (options.patched == StandardStream) {
        return FailUsage("patch writes a program, not text: give a file name with -o, not '-'");
    }
    const std::string destination = options.inPlace ? options.input : options.patched;
    std::optional<FilePlace> destinationPlace;
    if (!options.choices.dryRun) {
        // A dry run writes no file, so it skips placing the destination and checking that the
        // catalog is not that same file.
        destinationPlace = PlacesOfOutputs({destination}).front();
        const std::optional<std::string> clash =
            SharedFileRefusal({{destination, destinationPlace}}, {{options.catalog, PlaceOfInput(options.catalog)}});
        if (clash) return FailUsage(*clash);
    }
    // A program patched in its own file is read under its folder's lock, held until it is
    // replaced: two runs go one after the other, the second reading what the first wrote; and
    // it is replaced only if no one else wrote to it since it was read.
    const bool replacesProgram = destinationPlace && destinationPlace == PlaceOfInput(options.input) &&
                                 platform::StateOf(options.input);
    OutputFile patched;
    FileError error;
    if (replacesProgram) {
        OutputOptions locked;
        locked.lockFolder = true;
        // This is opened before ReadProgram, so the folder lock covers the read as well as the
        // later replacement.
        if (!OpenOutput(destination, patched, error, locked)) return Fail(error);
    }
    std::optional<platform::FileState> programState;
    const std::optional<std::string> program =
        ReadProgram(options.input, DisplayName(options.input), error, ProgramReach::End, &programState);
    if (!program) return Fail(error);
    const std::optional<std::string> catalog = ReadCatalog(options.catalog, DisplayName(options.catalog), error);
    if (!catalog) return Fail(error);
    std::string output;
    const CommandResult result = PatchCommand(*program, DisplayName(options.input), *catalog,
                                              DisplayName(options.catalog), options.choices, output);
    PrintDiagnostics(result);
    // A failed patch returns its own status, writing nothing; its diagnostics are already printed.
    if (result.status != ExitSuccess) return result.status;
    if (options.choices.dryRun) return WriteWholeOutput(StandardStream, output, error) ? ExitSuccess : Fail(error);
    if (replacesProgram) {
        // The replacement is checked against this recorded state when it is committed.
        patched.readAs = programState;
    } else {
        // A new program is executable where its input is, as a copy would be (set-user-ID and
        // the like are not copied).
        OutputOptions newProgram;
        // Masking with 0777 keeps only the read, write and execute bits, so 04755 becomes 0755.
        // Without a state, newPermissions stays unset.
        if (programState) newProgram.newPermissions = programState->permissions & 0777;
        if (!OpenOutput(destination, patched, error, newProgram)) return Fail(error);
    }
    // CommitOutput is reached only after WriteOutput succeeds. Either failure goes to Fail with
    // the error it filled.
    return WriteOutput(patched, output, error) && CommitOutput(patched, error) ? ExitSuccess : Fail(error);
}

}  // namespace quorlinde
