/*
 * Derives the macro names of a catalog's generated header from its file name and its sets: the
 * stem becomes a prefix, the prefix a guard, and HeaderDefines lists every prefixed name with the
 * catalog line it comes from.
 */
#include "tools/catalog/header_names.h"

namespace quorlinde {
namespace {

bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string HeaderPrefix(std::string_view headerStem) {
    std::string prefix;
    for (const char c : headerStem) {
        // Works byte by byte, so each byte of a UTF-8 character becomes its own '_'.
        prefix += IsLetterOrDigit(c) ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
    }
    // An empty stem gives "__", and a stem "2d" gives "_2D_".
    if (prefix.empty() || (prefix[0] >= '0' && prefix[0] <= '9')) prefix.insert(0, "_");
    return prefix + "_";
}

std::string HeaderGuard(std::string_view prefix) { return std::string(PackagePrefix) + "TEXTS_" + std::string(prefix) + "H"; }

bool IsPackagePrefix(std::string_view prefix) { return prefix.substr(0, PackagePrefix.size()) == PackagePrefix; }

std::string CatalogHeaderStem(std::string_view catalogPath) {
    const std::size_t slash = catalogPath.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? catalogPath : catalogPath.substr(slash + 1);
    // ".hidden" gives an empty stem, and a name with no '.' is kept whole.
    return std::string(name.substr(0, name.find('.')));
}

std::vector<HeaderDefine> HeaderDefines(const Catalog& catalog, std::string_view prefix) {
    const std::string p(prefix);
    std::vector<HeaderDefine> defines{
        {HeaderGuard(prefix), 0}, {p + std::string(CountName), 0}, {p + std::string(LongestName), 0},
        {p + std::string(LengthFunctionName), 0}};
    for (const CatalogSet& set : SetsOf(catalog)) {
        defines.push_back({p + TextLengthName(set.setNumber), 0});
        if (!set.name.empty()) defines.push_back({p + set.name, set.nameLine});
    }
    return defines;
}

}  // namespace quorlinde
