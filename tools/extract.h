// The texts that a built program keeps as resources, read back from its file: for extract
// (a catalog that rc takes back) and for reading an existing program.
#pragma once

#include "pe/pe_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

struct ExtractedText {
    int setNumber = 0;
    std::uint32_t resourceIdentifier = 0;
    std::uint32_t language = 0;  // the resource's language identifier
    std::size_t encodedSize = 0;
    std::string text;            // expanded
};

// Every RT_RCDATA resource of `image` with an integer identifier in 1..65535, in every
// language, expanded; ordered by set number, then by LanguagePreference.
std::vector<ExtractedText> ExtractTexts(const pe::PeFile& image);

// How a language-neutral program's resource lookup ranks the languages of one resource,
// lowest first: neutral (0x0000), then the neutral default languages (0x0400 and 0x0800),
// then English (United States, 0x0409), then any other by its identifier. (On a given
// machine Windows also tries the user's languages before English; a catalog cannot know
// them.)
std::uint64_t LanguagePreference(std::uint32_t language);

// A catalog of `texts` that rc takes back: each set number once, in the language
// LanguagePreference ranks first; other languages, and texts that expand to nothing (a
// catalog line needs a text), as comment lines. `fileName` is named in the heading.
std::string ExtractedCatalog(const std::vector<ExtractedText>& texts, std::string_view fileName);

}  // namespace quorlinde
