// Reading the file an observing build of Quorlinde.dll writes beside a program
// (library/observed_format.h): which (set number, token) pairs its runs passed, and how often.
#pragma once

#include "tools/files/file_io.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct ObservedPair {
    std::int32_t setNumber = 0;
    std::uint32_t token = 0;       // as passed, its ignored bit included
    std::uint64_t calls = 0;       // summed over the "calls" lines
    std::uint64_t runs = 0;        // "seen" lines: the processes that passed it
    std::uint64_t countedRuns = 0; // "calls" lines: those that ended normally and counted
};

struct ObservedCalls {
    std::vector<ObservedPair> pairs;  // in the order first seen
    bool tableFull = false;           // some process saw more pairs than it keeps
    bool fileFull = false;            // the file reached its cap
};

// Whether every run that saw a pair also counted it: otherwise (a process that crashed or
// was killed) the counts are the calls of the runs that ended, a lower bound.
bool EveryRunCounted(const ObservedCalls& observed);

// The calls `pair` is known to have had: those counted, and one for each run that saw it and
// wrote no count (a process that crashed or was killed made at least that call).
std::uint64_t CallsAtLeast(const ObservedPair& pair);

// CallsAtLeast summed over every pair.
std::uint64_t TotalCalls(const ObservedCalls& observed);

// Parses the text of an observed file named `name`. nullopt with `error` ("NAME:LINE: ...")
// when a line is not one the DLL writes (a "calls" line for a pair never seen included).
// Never: accepts a pair whose set number or token does not fit 32 bits, or a count that
// overflows.
std::optional<ObservedCalls> ParseObservedFile(std::string_view text, std::string_view name, std::string& error);

// Reads and parses the observed file at `path` ("-" for standard input).
// Reads:  at most ObservedFileReadLimit + 1 bytes: a larger file is refused as not written by
//         an observing DLL, unread beyond that.
// Writes: `error` ("NAME: ..." or "NAME:LINE: ...") when it cannot be read or parsed.
std::optional<ObservedCalls> ReadObservedFile(const std::string& path, const std::string& displayName,
                                              FileError& error);

}  // namespace quorlinde
