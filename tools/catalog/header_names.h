// The names a catalog's generated header defines, and the rules that keep the headers of
// several catalogs (and the package's own headers) from defining one name twice.
#pragma once

#include "tools/catalog/catalog.h"
#include "tools/catalog/header_own_names.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorlinde {

// The package's own namespace: quorlinde.h and quorlinde_format.h define names that start
// with it, and every header's unprefixed names of earlier versions use it.
inline constexpr std::string_view PackagePrefix = "QUORLINDE_";

// The prefix of every name in the header whose file name is `headerStem` + ".h": the stem in
// upper case, anything but letters and digits as '_', a '_' in front of a leading digit,
// then '_' ("my-texts" gives MY_TEXTS_).
// Reads: `headerStem`. Writes: nothing. Never: fails; two stems may share one prefix.
std::string HeaderPrefix(std::string_view headerStem);

// The include guard of the header with `prefix`.
std::string HeaderGuard(std::string_view prefix);

// Whether a header with `prefix` would be the package's: its names would meet the package's
// own (QUORLINDE_TEXT_COUNT, QUORLINDE_TEXT_MISSING, ...) and its file could hide quorlinde.h.
bool IsPackagePrefix(std::string_view prefix);

// The stem that quorlinde_add_texts gives the header of the catalog at `catalogPath`: the
// catalog's file name up to its first '.' (texts.catalog and texts.en.catalog: texts).
std::string CatalogHeaderStem(std::string_view catalogPath);

// A name the header defines, and the catalog line of the text it comes from (0 for the
// header's own names).
struct HeaderDefine {
    std::string name;
    std::size_t line;
};

// Every name the header of `catalog` with `prefix` defines: its guard, its own names and
// one length and, where given, one name per text. The unprefixed names of earlier versions
// are left out: every header defines them only when no other did.
std::vector<HeaderDefine> HeaderDefines(const Catalog& catalog, std::string_view prefix);

}  // namespace quorlinde
