// The tool's subcommands, as functions from input to output, apart from any file handling.
// decode, inspect and encode work on the input piece by piece, so that any size of input
// runs in bounded memory and output begins before the input has been read to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// ExitFailure: bad input, or a failed read or write.
enum ExitStatus { ExitSuccess = 0, ExitFailure = 1, ExitBadUsage = 2 };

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

// Parses `catalog` and, when it holds no error, fills `output`: "<stem>-<identifier>.bin"
// per text and a script (UTF-8, marked as such) naming them. `catalogName` appears in the
// script's heading with any control character shown as \xNN, so no name can add a line.
// Given a `headerGuard`, also `output.header`: a C header for C and C++ hosts with
// QUORLINDE_TEXT_LENGTH_<n> (QUORLINDE_TEXT_LENGTH_MINUS_<n> for negative set numbers) for
// each text's expanded length, QUORLINDE_LONGEST_TEXT and QUORLINDE_TEXT_COUNT, and an inline
// QuorlindeTextLength(setNumber) that answers 0 for a set number the catalog does not hold;
// `headerGuard` names its include guard, reduced to letters, digits and '_'.
// Another catalog of the same program, whose set numbers this one must not use too.
struct OtherCatalog {
    std::string name;  // for messages
    std::string text;
};

// `others`: the other catalogs of the same program; a set number this catalog shares with one
// of them is an error that names both lines.
CommandResult RcCommand(std::string_view catalog, std::string_view catalogName, std::string_view binaryStem,
                        ResourceSet& output, std::optional<std::string_view> headerGuard = std::nullopt,
                        const std::vector<OtherCatalog>& others = {});

}  // namespace quorlinde
