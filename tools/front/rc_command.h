// The front of rc: a catalog turned into resource files, a script naming them and, when
// asked, a header of the texts' lengths, all written or none.
#pragma once

#include "tools/front/front.h"

#include <optional>
#include <string>
#include <vector>

namespace quorlinde {

struct RcOptions {
    std::string catalog;
    std::string script;                     // -o: the resource script; the resource files go beside it
    std::optional<std::string> header;      // --header
    std::vector<std::string> otherCatalogs; // --also
};

// Adds rc's summary and options to `command`, bound to `options`.
void AddRcOptions(CLI::App& command, RcOptions& options);

// rc, stage by stage: check the names, parse the catalog and build the resources, check the
// outputs (each a file of its own, none the catalog), then write them all or none and remove
// the resource files of texts the catalog no longer has. Returns the exit status.
int RunRc(const RcOptions& options);

}  // namespace quorlinde
