// What every command's front shares. A command's front is its options, the function that
// adds them to the command line (Add…Options), and the function that runs the command once
// they are parsed (Run…): it reads the command's files, calls the command itself
// (tools/commands.h and the like, which touch no file) and writes what it gives.
#pragma once

#include "tools/command_result.h"
#include "tools/files/file_io.h"

#include <string>

namespace CLI {
class App;
}

namespace quorlinde {

// The options of a command with one input and one output, standard input and output unless
// named: encode, decode, inspect and extract.
struct InputOutputOptions {
    std::string input = StandardStream;
    std::string output = StandardStream;
};

// Prints each line of `result.diagnostics` to standard error.
void PrintDiagnostics(const CommandResult& result);

// Prints `error` (nothing for a reader that went away) and returns ExitFailure.
int Fail(const FileError& error);

// Prints `message` as a usage error, with where to find the usage, and returns ExitBadUsage.
int FailUsage(const std::string& message);

// `path` as messages name it: "<stdin>" for standard input, else as given.
std::string DisplayName(const std::string& path);

}  // namespace quorlinde
