// The tool's subcommands, as functions from input to output, apart from any file handling.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

enum ExitStatus { ExitSuccess = 0, ExitBadInput = 1, ExitBadUsage = 2 };

struct CommandResult {
    ExitStatus status = ExitSuccess;
    std::vector<std::string> diagnostics;  // complete lines for standard error
};

// Each command reads `input` (its name `inputName` appears in messages) and, on success,
// fills `output`. None of them writes anything anywhere else.

// Text to its shortest encoding. One trailing line break of the input is not part of the
// text. Fails, naming every character without a fragment by line and column.
CommandResult EncodeCommand(std::string_view input, std::string_view inputName, std::string& output);

// Encoded bytes to their text, exactly: no line break is added. Never fails.
CommandResult DecodeCommand(std::string_view input, std::string& output);

// One line per encoded byte: its offset, value, fragment length and fragment.
CommandResult InspectCommand(std::string_view input, std::string& output);

// The fragment table: index, length and text of each of the 256 entries.
CommandResult TableCommand(std::string& output);

// A resource file for each text of a catalog, and the resource script that names them.
struct ResourceFile {
    std::string name;  // file name, relative to the script's folder
    std::string bytes;
};
struct ResourceSet {
    std::string script;
    std::vector<ResourceFile> files;
};
// `binaryStem` prefixes the resource file names: "<stem>-<identifier>.bin".
CommandResult RcCommand(std::string_view catalog, std::string_view catalogName, std::string_view binaryStem,
                        ResourceSet& output);

}  // namespace quorlinde
