// The fronts of the commands on texts and encoded bytes: encode, decode, inspect and table.
#pragma once

#include "tools/front/front.h"

#include <string>

namespace quorlinde {

// Each adds its command's summary and options to `command`, bound to `options`.
void AddEncodeOptions(CLI::App& command, InputOutputOptions& options);
void AddDecodeOptions(CLI::App& command, InputOutputOptions& options);
void AddInspectOptions(CLI::App& command, InputOutputOptions& options);

// Each reads its input piece by piece and writes what its command makes of it, kept only
// when the whole input was read and the command succeeded; returns the exit status.
int RunEncode(const InputOutputOptions& options);
int RunDecode(const InputOutputOptions& options);
int RunInspect(const InputOutputOptions& options);

struct TableOptions {
    std::string output = StandardStream;
};

// Adds table's summary and options to `command`, bound to `options`.
void AddTableOptions(CLI::App& command, TableOptions& options);

// Writes the fragment table to the output; returns the exit status.
int RunTable(const TableOptions& options);

}  // namespace quorlinde
