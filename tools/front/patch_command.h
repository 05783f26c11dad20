// The front of patch: a built program's texts replaced by a catalog's.
#pragma once

#include "tools/front/front.h"
#include "tools/program/patch.h"

#include <string>

namespace quorlinde {

struct PatchOptions {
    std::string input = StandardStream;  // the program
    std::string catalog;
    std::string patched;  // -o: no default, since a program is no text for a terminal
    bool inPlace = false;
    PatchChoices choices;
};

// Adds patch's summary and options to `command`, bound to `options`.
void AddPatchOptions(CLI::App& command, PatchOptions& options);

// Checks where the program goes, reads the program and the catalog, and writes the patched
// program (or, in a dry run, the list of changes to standard output); returns the exit
// status.
int RunPatch(const PatchOptions& options);

}  // namespace quorlinde
