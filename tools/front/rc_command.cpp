/*
 * Binds rc's options and runs it. RunRc first checks the script and header paths against the
 * catalog before reading anything. It then reads the catalog and each distinct --also catalog, and
 * lets RcCommand build the .bin files, header and script in memory. The planned files are then
 * placed on disk and checked again with those places. Files the old script named but the new one
 * does not are found, everything is written all or nothing, and only then are those stale files
 * removed beside the script.
 */
#include "tools/front/rc_command.h"

#include "include/quorlinde_format.h"
#include "tools/catalog/catalog_input.h"
#include "tools/catalog/rc.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>

namespace quorlinde {

void AddRcOptions(CLI::App& command, RcOptions& options) {
    command.description("Turn a text catalog into one .bin file per text and a resource script naming them");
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
}

int RunRc(const RcOptions& options) {
    // This first check has no output places yet, only the paths. It is repeated below once every
    // planned file's place is known.
    RcOutputPlan plan{options.script, options.header, {options.catalog, std::nullopt}, {}};
    if (const std::optional<std::string> refusal = RcOutputRefusal(plan)) return FailUsage(*refusal);
    const std::filesystem::path script = std::filesystem::u8path(options.script);
    // The stem goes to RcCommand; for -o out/texts.rc it is "texts".
    const std::string stem = script.stem().u8string();
    std::optional<std::string> headerStem;
    if (options.header) headerStem = std::filesystem::u8path(*options.header).stem().u8string();

    FileError error;
    const std::optional<std::string> catalog = ReadCatalog(options.catalog, DisplayName(options.catalog), error);
    if (!catalog) return Fail(error);
    ResourceSet resources;
    std::vector<OtherCatalog> others;
    // The catalog itself may be among them (a build passes every catalog of a program), and
    // one file may be named twice: each is read once.
    std::vector<platform::FileIdentity> seen;
    // A file whose identity cannot be read is never deduplicated and is read like any other.
    if (const std::optional<platform::FileIdentity> identity = platform::IdentityOf(options.catalog)) seen.push_back(*identity);
    for (const std::string& path : options.otherCatalogs) {
        const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path);
        // Matching is by file identity, not path, so two spellings of one file are read once.
        if (identity && std::find(seen.begin(), seen.end(), *identity) != seen.end()) continue;
        if (identity) seen.push_back(*identity);
        const std::optional<std::string> text = ReadCatalog(path, DisplayName(path), error);
        if (!text) return Fail(error);
        others.push_back({path, *text});
    }
    const CommandResult result = RcCommand(*catalog, DisplayName(options.catalog), stem, resources,
                                           headerStem ? std::optional<std::string_view>(*headerStem) : std::nullopt,
                                           others);
    PrintDiagnostics(result);
    if (result.status != ExitSuccess) return result.status;

    // parent_path is empty for a bare name such as texts.rc. The .bin paths then stay relative to
    // the current folder, which RemoveBeside names as ".".
    const std::filesystem::path folder = script.parent_path();
    std::vector<PlannedFile> files;
    for (ResourceFile& file : resources.files) {
        files.push_back({(folder / std::filesystem::u8path(file.name)).u8string(), std::move(file.bytes)});
    }
    if (options.header) files.push_back({*options.header, std::move(resources.header)});
    files.push_back({options.script, std::move(resources.script)});
    std::vector<std::string> outputs;
    for (const PlannedFile& file : files) outputs.push_back(file.path);
    // Places come back in the order of `outputs` and are paired by index into the plan.
    const std::vector<std::optional<FilePlace>> places = PlacesOfOutputs(outputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) plan.outputs.push_back({outputs[i], places[i]});
    plan.catalog.place = PlaceOfInput(options.catalog);
    if (const std::optional<std::string> refusal = RcOutputRefusal(plan)) return FailUsage(*refusal);

    // The resource files of texts since removed go once the new script no longer names them.
    // A script rc wrote holds a line of some hundred bytes per text, far below a catalog's
    // limit however many texts there are: a larger file is no such script, and names nothing.
    platform::Destination oldScript;
    std::string ignored;
    FileError unread;
    // Only an existing regular file is read as the old script; otherwise no file counts as stale.
    const bool hasOldScript = platform::InspectDestination(options.script, oldScript, ignored) && oldScript.exists &&
                              oldScript.regular;
    const std::vector<std::string> stale = StaleResourceFiles(
        hasOldScript ? ReadWholeInput(options.script, options.script, CatalogLimit, unread).value_or("") : "",
        resources);
    // Stale files are removed only after every new file is written; a failed write returns before
    // any removal.
    if (!WriteAllOrNothing(files, error)) return Fail(error);
    RemoveBeside(folder.empty() ? "." : folder.u8string(), stale);
    return ExitSuccess;
}

}  // namespace quorlinde
