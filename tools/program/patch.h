// patch: a built program's texts replaced by a catalog's, every other resource and byte of
// the program kept (the PE writer, pe/resource_writer.h, rebuilds the resource section).
#pragma once

#include "pe/resource_tree.h"
#include "tools/catalog/catalog.h"
#include "tools/catalog/languages.h"
#include "tools/command_result.h"
#include "tools/program/extract.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// What happens to one (set number, language) of the program or the catalog.
enum class TextChangeKind { Added, Replaced, Removed, Unchanged };

struct TextChange {
    TextChangeKind kind = TextChangeKind::Unchanged;
    int setNumber = 0;
    LanguageId language = NeutralLanguage;
    std::string before;  // the program's text (empty when added)
    std::string after;   // the catalog's text (empty when removed)
};

// The program's texts (as ExtractTexts gives them) against the catalog's, by set number and
// language: one change for each pair either holds, ordered by set number, then language.
// A text counts as unchanged when it expands to the catalog's text, whatever its encoding. Of
// a damaged program's two texts of one set in one language, the first counts.
std::vector<TextChange> CompareTexts(const std::vector<ExtractedText>& program, const Catalog& catalog);

// The program's resources with its texts (IsTextResource, every language) left out and the
// catalog's put in: RT_RCDATA, identifier = set number + 2000, the entry's language. A catalog
// text that the program holds already (its first text of that set and language expands to
// it) keeps the program's item, bytes and code page. Every other resource is kept as it is.
// Never: copies a text: the items view `catalog`'s encoded bytes, which must outlive them.
std::vector<pe::ResourceItem> ResourcesWithTexts(const std::vector<pe::ResourceItem>& program, const Catalog& catalog);

struct PatchChoices {
    bool removeSignature = false;  // write a signed program unsigned
    bool dryRun = false;           // output the list of changes, not the program
    bool allowLonger = false;      // accept texts longer than every text the program holds
};

// patch, apart from any file handling: parses `catalogText` and reports its errors as rc does;
// reads `program`; rebuilds its resources with the catalog's texts; reads the result back and
// checks that it holds exactly the catalog's texts and every other resource unchanged.
//
// Writes: `output`: the new program, or with dryRun the changes, one line each
//         ("  replaced  set 1 neutral: Welcome. -> Hello.") after a heading that counts them
//         and says where the resources go; every failure as a diagnostic naming
//         `programName` or `catalogName`, with status ExitFailure and `output` empty.
// Never:  touches a file, or gives a program that did not read back as written.
CommandResult PatchCommand(std::string_view program, std::string_view programName, std::string_view catalogText,
                           std::string_view catalogName, const PatchChoices& choices, std::string& output);

}  // namespace quorlinde
