#include "tools/catalog/catalog_input.h"

#include "tools/catalog/catalog.h"

namespace quorlinde {

std::optional<std::string> ReadCatalog(const std::string& path, const std::string& displayName, FileError& error) {
    InputFile input;
    // A sparse file of zero bytes is refused by its size, before its first bytes say UTF-16.
    if (!OpenInput(path, input, error) || !WithinLimit(input, displayName, CatalogLimit, error)) return std::nullopt;
    std::string bytes;
    ReserveForWhole(input, bytes);
    bytes.resize(Utf16Evidence);
    std::size_t had = 0;
    while (had < Utf16Evidence) {
        const std::optional<std::size_t> count = ReadInput(input, bytes.data() + had, Utf16Evidence - had, error);
        if (!count) return std::nullopt;
        if (*count == 0) break;
        had += *count;
    }
    bytes.resize(had);
    if (had < Utf16Evidence || LooksLikeUtf16(bytes)) return bytes;
    if (!ReadRest(input, displayName, CatalogLimit, bytes, error)) return std::nullopt;
    return bytes;
}

}  // namespace quorlinde
