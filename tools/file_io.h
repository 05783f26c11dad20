// Reading the tool's input and writing its output files whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorlinde {

// The name that stands for standard input or output.
inline constexpr const char* StandardStream = "-";

// Reads all of `path`, or standard input for "-". On failure returns nullopt and sets
// `error` to a message that names the file.
std::optional<std::string> ReadInput(const std::string& path, std::string& error);

struct OutputFile {
    std::string path;
    std::string bytes;
};

// Writes every file, or none: each goes to a temporary file beside its destination first,
// and only when all are complete are they renamed into place. A path of "-" writes to
// standard output instead. On failure removes what it wrote, sets `error` and returns false.
bool WriteOutputs(const std::vector<OutputFile>& files, std::string& error);

}  // namespace quorlinde
