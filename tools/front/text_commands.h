// The fronts of the commands on texts and encoded bytes: encode, decode, inspect and table.
#pragma once

#include "tools/front/front.h"

#include <string>

namespace quorlinde {

// encode, decode and inspect: one input, one output, each standard when not named.
struct StreamOptions {
    std::string input = StandardStream;
    std::string output = StandardStream;
};

// Each adds its command's summary and options to `command`, bound to `options`.
void AddEncodeOptions(CLI::App& command, StreamOptions& options);
void AddDecodeOptions(CLI::App& command, StreamOptions& options);
void AddInspectOptions(CLI::App& command, StreamOptions& options);

// Each reads its input piece by piece and writes what its command makes of it, kept only
// when the whole input was read and the command succeeded; returns the exit status.
int RunEncode(const StreamOptions& options);
int RunDecode(const StreamOptions& options);
int RunInspect(const StreamOptions& options);

struct TableOptions {
    std::string output = StandardStream;
};

// Adds table's summary and options to `command`, bound to `options`.
void AddTableOptions(CLI::App& command, TableOptions& options);

// Writes the fragment table to the output; returns the exit status.
int RunTable(const TableOptions& options);

}  // namespace quorlinde
