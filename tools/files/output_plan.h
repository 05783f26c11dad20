// The check of what a command is about to write, over what the file system was asked:
// no output at the place of another or of an input.
#pragma once

#include "tools/files/file_io.h"

#include <optional>
#include <string>
#include <vector>

namespace quorlinde {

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

}  // namespace quorlinde
