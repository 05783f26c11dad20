// rc as a function from a catalog to resource files, a script and a header, apart from any
// file handling; and the check of the files it is about to write.
#pragma once

#include "tools/command_result.h"
#include "tools/files/output_plan.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// A resource file for each text of a catalog, and the resource script that names them.
struct ResourceFile {
    std::string name;  // file name, relative to the script's folder
    std::string bytes;
};
struct ResourceSet {
    std::string script;
    std::vector<ResourceFile> files;
    std::string header;  // the C header of expanded lengths, when asked for
};

// Whether `stem` (the script's file name without its extension) can name resource files in
// the script: it must be non-empty and free of control characters and double quotes.
bool IsUsableResourceStem(std::string_view stem);

// Another catalog of the same program, whose set numbers and header names this one must not
// use too. Its header is taken to be named as quorlinde_add_texts names it (CatalogHeaderStem).
struct OtherCatalog {
    std::string name;  // its path, for messages and its header's name
    std::string text;
};

// Parses `catalog` and, when it holds no error, fills `output`: "<stem>-<identifier>.bin"
// per text and a script (UTF-8, marked as such) naming them, each line with its file's
// digest, so that the script changes whenever a text does. `catalogName` appears in the
// script's heading as CommentText shows it. Given a `headerStem` (the header's file name
// without ".h"), also `output.header` (see TextLengthHeader).
// Errors: every catalog error (ParseCatalog); a set number that one of `others` holds too,
// naming both lines; and, with a header, a name that this header and another catalog's would
// both define (a shared prefix, or a text's name that makes another header's name), placed
// in the catalog whose text's name makes it.
// Never: touches a file.
CommandResult RcCommand(std::string_view catalog, std::string_view catalogName, std::string_view binaryStem,
                        ResourceSet& output, std::optional<std::string_view> headerStem = std::nullopt,
                        const std::vector<OtherCatalog>& others = {});

// The files that `oldScript`, an earlier script of rc, names and `resources` no longer has:
// the resource files of texts since removed from the catalog. Only plain file names beside
// the script count, and nothing when `oldScript` was not written by rc.
// Never: names a file the script does not list, or a path outside the script's folder.
std::vector<std::string> StaleResourceFiles(std::string_view oldScript, const ResourceSet& resources);

// What rc knows of its outputs before it writes any.
struct RcOutputPlan {
    std::string script;                 // -o as given: the resource script
    std::optional<std::string> header;  // --header as given
    PlacedFile catalog;
    std::vector<PlacedFile> outputs;    // every file to write; empty until the catalog is parsed
};

// Why rc must not write `plan`, as a usage message; nullopt when it may. In order: a script
// that is standard output, no name or a folder; a script name that cannot name resource
// files (IsUsableResourceStem); a header that is standard output, no name or a folder, or
// whose names would be the package's own (IsPackagePrefix); then two outputs at one place,
// or an output at the catalog's (SharedFileRefusal). rc asks twice: with the names alone,
// before it reads the catalog, and with every output placed, before it writes.
// Never: touches a file.
std::optional<std::string> RcOutputRefusal(const RcOutputPlan& plan);

}  // namespace quorlinde
