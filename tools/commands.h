// The tool's subcommands, as functions from input to output, apart from any file handling;
// and the checks of what a command is about to write, over what the file system was asked.
// decode, inspect and encode work on the input piece by piece, so that any size of input
// runs in bounded memory and output begins before the input has been read to its end.
#pragma once

#include "tools/exit_status.h"
#include "tools/file_io.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct CommandResult {
    ExitStatus status = ExitSuccess;
    std::vector<std::string> diagnostics;  // complete lines for standard error
};

// --- encode --------------------------------------------------------------------------------

// How many characters without a fragment are named with their place; the rest are counted.
inline constexpr std::size_t ListedUnencodable = 10;

// What encode carries from one piece of input to the next.
struct EncodeState {
    std::string inputName;
    std::string pending;             // text read but not yet encoded
    std::size_t scannedForCut = 0;   // pending[0, scannedForCut) holds no place to cut
    bool startSeen = false;          // whether a leading byte order mark was looked for
    std::uint64_t line = 1;          // where pending starts
    std::uint64_t column = 1;
    std::uint64_t unencodable = 0;   // characters without a fragment so far
    std::vector<std::string> diagnostics;
};

// Feeds the next piece of text (`last` for the end of the input) and appends its shortest
// encoding to `output` as far as it is settled. The encoding is exactly that of the whole
// text: the text is cut only after characters that every encoding takes by themselves (see
// StandsAlone), so memory is bounded by the longest run without one. A leading UTF-8 byte
// order mark and one final line break ("\n" or "\r\n") are not part of the text. Once a
// character without a fragment is found, nothing more is appended.
void EncodeChunk(EncodeState& state, std::string_view chunk, bool last, std::string& output);

// The outcome after the last chunk: the first ListedUnencodable characters without a
// fragment, each by line and column, then a count of the rest.
CommandResult FinishEncode(const EncodeState& state);

// --- decode, inspect, table ----------------------------------------------------------------

// Writes the text that `encoded` expands to at the start of `area`, which grows as needed
// and is never cleared, and returns that text. Encoded bytes are independent, so any cut of
// the input decodes piece by piece.
std::string_view DecodeChunk(std::string_view encoded, std::string& area);

// The width of inspect's offset column for an input of `size` bytes (0 when unknown): wide
// enough for every offset, and at least 8.
int InspectOffsetWidth(std::uint64_t size);

// Appends inspect's heading for offsets `offsetWidth` wide.
void InspectHeading(int offsetWidth, std::string& output);

// Appends one line per byte of `encoded`, whose first byte is at `firstOffset` of the input:
// its offset, value, fragment length and fragment. An offset wider than `offsetWidth` widens
// its own line.
void InspectChunk(std::string_view encoded, std::uint64_t firstOffset, int offsetWidth, std::string& output);

// The fragment table: index, length and text of each of the 256 entries.
CommandResult TableCommand(std::string& output);

// --- catalogs ------------------------------------------------------------------------------

struct Catalog;

// Appends a message for each listed error of `catalog` (named `catalogName`, placed by line
// and column), then one that counts the unlisted ones. Never: adds the note on what a text
// may hold (AppendAlphabetNote), which follows every other error.
void ReportCatalogErrors(const Catalog& catalog, std::string_view catalogName, std::vector<std::string>& diagnostics);

// Appends the note on what a text may hold when `catalog` has a character without a fragment.
void AppendAlphabetNote(const Catalog& catalog, std::vector<std::string>& diagnostics);

// --- rc ------------------------------------------------------------------------------------

// A resource file for each text of a catalog, and the resource script that names them.
struct ResourceFile {
    std::string name;  // file name, relative to the script's folder
    std::string bytes;
};
struct ResourceSet {
    std::string script;
    std::vector<ResourceFile> files;
    std::string header;  // the C header of expanded lengths, when asked for
};

// Whether `stem` (the script's file name without its extension) can name resource files in
// the script: it must be non-empty and free of control characters and double quotes.
bool IsUsableResourceStem(std::string_view stem);

// Another catalog of the same program, whose set numbers and header names this one must not
// use too. Its header is taken to be named as quorlinde_add_texts names it (CatalogHeaderStem).
struct OtherCatalog {
    std::string name;  // its path, for messages and its header's name
    std::string text;
};

// Parses `catalog` and, when it holds no error, fills `output`: "<stem>-<identifier>.bin"
// per text and a script (UTF-8, marked as such) naming them, each line with its file's
// digest, so that the script changes whenever a text does. `catalogName` appears in the
// script's heading as CommentText shows it. Given a `headerStem` (the header's file name
// without ".h"), also `output.header` (see TextLengthHeader).
// Errors: every catalog error (ParseCatalog); a set number that one of `others` holds too,
// naming both lines; and, with a header, a name that this header and another catalog's would
// both define (a shared prefix, or a text's name that makes another header's name), placed
// in the catalog whose text's name makes it.
// Never: touches a file.
CommandResult RcCommand(std::string_view catalog, std::string_view catalogName, std::string_view binaryStem,
                        ResourceSet& output, std::optional<std::string_view> headerStem = std::nullopt,
                        const std::vector<OtherCatalog>& others = {});

// The files that `oldScript`, an earlier script of rc, names and `resources` no longer has:
// the resource files of texts since removed from the catalog. Only plain file names beside
// the script count, and nothing when `oldScript` was not written by rc.
// Never: names a file the script does not list, or a path outside the script's folder.
std::vector<std::string> StaleResourceFiles(std::string_view oldScript, const ResourceSet& resources);

// --- Output plans --------------------------------------------------------------------------

// A file a command reads or writes, with where the file system said it is before anything
// was written (PlacesOfOutputs, PlaceOfInput); no place when the name could not be
// inspected, which leaves it to the read or the write to report.
struct PlacedFile {
    std::string path;
    std::optional<FilePlace> place;
};

// The first of `outputs` at the place of an earlier output or of one of `inputs`, as a
// refusal for the user ("'b' is the same file as 'a': each output needs a file of its own";
// "... as the input 'a', which must not be overwritten"); nullopt when each output has a
// place of its own and none is an input's. Files without a place are passed over.
// Never: touches a file.
std::optional<std::string> SharedFileRefusal(const std::vector<PlacedFile>& outputs,
                                             const std::vector<PlacedFile>& inputs);

// What rc knows of its outputs before it writes any.
struct RcOutputPlan {
    std::string script;                 // -o as given: the resource script
    std::optional<std::string> header;  // --header as given
    PlacedFile catalog;
    std::vector<PlacedFile> outputs;    // every file to write; empty until the catalog is parsed
};

// Why rc must not write `plan`, as a usage message; nullopt when it may. In order: a script
// that is standard output, no name or a folder; a script name that cannot name resource
// files (IsUsableResourceStem); a header that is standard output, no name or a folder, or
// whose names would be the package's own (IsPackagePrefix); then two outputs at one place,
// or an output at the catalog's (SharedFileRefusal). rc asks twice: with the names alone,
// before it reads the catalog, and with every output placed, before it writes.
// Never: touches a file.
std::optional<std::string> RcOutputRefusal(const RcOutputPlan& plan);

}  // namespace quorlinde
