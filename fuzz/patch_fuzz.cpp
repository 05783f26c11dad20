// Property: patching any program, with a catalog of texts in two languages and with an empty
// one, either fails with a reason or gives a program that the reader reads back holding
// exactly the catalog's texts and every other resource of the input, byte for byte and in its
// language; when the resources went to a new section, every byte of the sections keeps its
// offset and the data after them (an overlay) follows the new section unchanged.
#include "fuzz/fuzz_check.h"
#include "pe/format.h"
#include "pe/pe_file.h"
#include "pe/resource_tree.h"
#include "pe/resource_writer.h"
#include "tools/catalog/catalog.h"
#include "tools/program/extract.h"
#include "tools/program/patch.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace quorlinde;

// The resources of `items` that are no texts, each (type, name, language) once (the first,
// in the tree's order), as (key, code page and bytes).
std::vector<std::pair<std::string, std::string>> OtherResources(const std::vector<pe::ResourceItem>& items) {
    std::vector<std::pair<std::string, std::string>> others;
    const auto key = [](const pe::ResourceKey& k) { return k.named ? "n" + std::string(k.utf16) : "i" + std::to_string(k.id); };
    for (const pe::ResourceItem& item : items) {
        if (!item.type.named && !item.name.named && IsTextResource(item.type.id, item.name.id)) continue;
        others.emplace_back(key(item.type) + '\0' + key(item.name) + '\0' + key(item.language),
                            std::to_string(item.codePage) + '\0' + std::string(item.bytes));
    }
    const auto sameKey = [](const auto& a, const auto& b) { return a.first == b.first; };
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    others.erase(std::unique(others.begin(), others.end(), sameKey), others.end());
    return others;
}

bool HasDebugDirectory(std::string_view file, const pe::PeFile& image) {
    if (image.directoryCount <= pe::DebugDirectoryIndex) return false;
    const std::size_t at = image.directoryTableOffset + pe::DataDirectory::EntrySize * pe::DebugDirectoryIndex;
    constexpr std::size_t size = pe::DataDirectory::EntrySize;
    return at + size > file.size() || file.substr(at, size) != std::string_view("\0\0\0\0\0\0\0\0", size);
}

void CheckPatch(std::string_view file, const pe::PeFile& image, const std::vector<pe::ResourceItem>& resources,
                std::string_view catalogText, bool removeSignature) {
    const Catalog catalog = ParseCatalog(catalogText);
    FUZZ_CHECK(!catalog.HasErrors());
    pe::ResourceWriteOptions options;
    options.removeSignature = removeSignature;
    std::string output;
    pe::ResourceWriteReport report;
    std::string error;
    if (!pe::WriteResources(file, image, ResourcesWithTexts(resources, catalog), options, output, report, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    pe::PeFile patched;
    FUZZ_CHECK(pe::ReadPeFile(output, patched, error));
    std::vector<std::tuple<int, LanguageId, std::string>> found;
    for (const ExtractedText& text : ExtractTexts(patched)) found.emplace_back(text.setNumber, text.language, text.text);
    std::vector<std::tuple<int, LanguageId, std::string>> wanted;
    for (const CatalogEntry& entry : catalog.entries) wanted.emplace_back(entry.setNumber, entry.language, entry.text);
    std::sort(found.begin(), found.end());
    std::sort(wanted.begin(), wanted.end());
    FUZZ_CHECK(found == wanted);
    std::vector<pe::ResourceItem> after;
    FUZZ_CHECK(pe::ReadResourceTree(output, patched, after, error));
    FUZZ_CHECK(OtherResources(after) == OtherResources(resources));
    if (!report.inPlace && !report.signatureRemoved && image.headersSize <= file.size()) {
        FUZZ_CHECK(output.size() > file.size());
        FUZZ_CHECK(report.overlayMoved <= file.size());
        const std::size_t sectionsEnd = file.size() - static_cast<std::size_t>(report.overlayMoved);
        FUZZ_CHECK(output.compare(output.size() - report.overlayMoved, report.overlayMoved, file, sectionsEnd,
                                  report.overlayMoved) == 0);
        // Debug entries that point into a moved overlay change with it.
        const bool mayPointIntoOverlay = report.overlayMoved != 0 && HasDebugDirectory(file, image);
        if (image.headersSize <= sectionsEnd && !mayPointIntoOverlay) {
            FUZZ_CHECK(output.compare(image.headersSize, sectionsEnd - image.headersSize, file, image.headersSize,
                                      sectionsEnd - image.headersSize) == 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizers see any read past it.
    const std::vector<char> copy(data, data + size);
    const std::string_view file(copy.data(), copy.size());
    pe::PeFile image;
    std::vector<pe::ResourceItem> resources;
    std::string error;
    if (!pe::ReadPeFile(file, image, error) || !pe::ReadResourceTree(file, image, resources, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    CheckPatch(file, image, resources, "1 Hello.\n-1999 a\n63535 Last.\nlanguage de-DE\n1 Hallo\n", size % 2 == 0);
    CheckPatch(file, image, resources, "", size % 2 == 1);
    return 0;
}
