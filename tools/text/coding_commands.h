// encode, decode, inspect and table as functions from input to output, apart from any file
// handling. decode, inspect and encode work on the input piece by piece, so that any size of
// input runs in bounded memory and output begins before the input has been read to its end.
#pragma once

#include "tools/command_result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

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

}  // namespace quorlinde
