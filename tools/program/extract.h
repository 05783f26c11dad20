// The texts that a built program keeps as resources, read back from its file: for extract
// (a catalog that rc takes back) and for reading an existing program.
#pragma once

#include "pe/pe_file.h"
#include "tools/catalog/languages.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct ExtractedText {
    int setNumber = 0;
    std::uint32_t resourceIdentifier = 0;
    LanguageId language = 0;     // the resource's language identifier
    std::size_t encodedSize = 0;
    std::string text;            // expanded
};

// Whether a resource of `type` and integer `identifier` is a text: RT_RCDATA with an
// identifier in 1..65535 (in any language).
bool IsTextResource(std::uint32_t type, std::uint32_t identifier);

// The text that the encoded bytes `encoded` expand to (every byte names a fragment).
std::string ExpandedText(std::string_view encoded);

// Every RT_RCDATA resource of `image` with an integer identifier in 1..65535, in every
// language, expanded; ordered by set number, then by language.
std::vector<ExtractedText> ExtractTexts(const pe::PeFile& image);

// The languages that `texts` (as ExtractTexts orders them) hold for the set at `first`, in
// ascending order, and the index past that set's last text.
std::vector<LanguageId> LanguagesOfSet(const std::vector<ExtractedText>& texts, std::size_t first, std::size_t& end);

// A catalog of `texts` that rc takes back, holding every (set number, language, text) of
// them: the neutral texts first, then each other language after its language line, each
// set number once per language. A text that expands to nothing (a catalog line needs a
// text), and a second text of one set number in one language (a damaged file), become
// comment lines. `fileName` is named in the heading.
std::string ExtractedCatalog(const std::vector<ExtractedText>& texts, std::string_view fileName);

}  // namespace quorlinde
