// Property: the PE reader never crashes or reads outside the file, whatever the bytes; every
// resource it finds lies inside the file; the first PeFileExtent bytes of a file read exactly
// as the whole file does, and a reader of resources alone gets the same resources wherever a
// reader of everything succeeds; every delay-load slot found without a directory lies in the
// file; the catalog that extract writes from what it found parses back without an error,
// holding every (set number, language, text) found that expands to something; and the host
// report (the code read with the disassembler) is made without a crash, with an accepted
// token only where the call sites agree on one.
#include "fuzz/fuzz_check.h"
#include "include/quorlinde_format.h"
#include "pe/pe_file.h"
#include "tools/catalog/catalog.h"
#include "tools/program/extract.h"
#include "tools/program/host_report.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// The first PeFileExtent bytes of `file` read as the whole file does (`read`, `error`).
void CheckExtentReadsAlike(std::string_view file, const quorlinde::pe::PeFile& image, bool read,
                           const std::string& error) {
    // What host and extract read of a program is all the reader needs of it.
    std::string extentError;
    const std::optional<std::uint64_t> extent = quorlinde::pe::PeFileExtent(file, extentError);
    FUZZ_CHECK(extent || !extentError.empty());
    if (extent && *extent <= file.size()) {
        quorlinde::pe::PeFile prefixImage;
        std::string prefixError;
        const bool prefixRead =
            quorlinde::pe::ReadPeFile(file.substr(0, static_cast<std::size_t>(*extent)), prefixImage, prefixError);
        FUZZ_CHECK(prefixRead == read && prefixError == error);
        FUZZ_CHECK(prefixImage.resources.size() == image.resources.size() &&
                   prefixImage.imports.size() == image.imports.size() &&
                   prefixImage.exports.size() == image.exports.size());
    }
}

// The catalog that extract writes parses back, holding every text found that expands to
// something, once.
void CheckExtractedCatalog(const quorlinde::pe::PeFile& image) {
    const std::vector<quorlinde::ExtractedText> texts = quorlinde::ExtractTexts(image);
    const quorlinde::Catalog catalog = quorlinde::ParseCatalog(quorlinde::ExtractedCatalog(texts, "fuzz.exe"));
    FUZZ_CHECK(!catalog.HasErrors());
    // The catalog holds every (set number, language, text) that expands to something, once
    // (of a damaged file's two texts of one set in one language, the first).
    std::vector<std::tuple<int, quorlinde::LanguageId, std::string>> extracted;
    std::vector<std::tuple<int, quorlinde::LanguageId, std::string>> cataloged;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const bool again = i > 0 && texts[i - 1].setNumber == texts[i].setNumber && texts[i - 1].language == texts[i].language;
        if (!texts[i].text.empty() && !again) extracted.emplace_back(texts[i].setNumber, texts[i].language, texts[i].text);
    }
    for (const quorlinde::CatalogEntry& entry : catalog.entries) cataloged.emplace_back(entry.setNumber, entry.language, entry.text);
    std::sort(extracted.begin(), extracted.end());
    std::sort(cataloged.begin(), cataloged.end());
    FUZZ_CHECK(extracted == cataloged);

}

void CheckDelayImportsFound(std::string_view file, const quorlinde::pe::PeFile& image) {
    // Delay-load descriptors found without a directory: each function's slot lies in the file.
    const quorlinde::pe::FoundDelayImports found =
        quorlinde::pe::FindDelayImports(file, image, [](std::string_view) { return true; });
    FUZZ_CHECK(found.imports.size() <= 65536);
    for (const quorlinde::pe::Import& import : found.imports) {
        FUZZ_CHECK(quorlinde::pe::BytesAtRva(file, image, import.slotRva, image.isPe32Plus ? 8 : 4).has_value());
    }

}

// The host report is made, with an accepted token only where the call sites agree on one.
void CheckHostReport(std::string_view file, const quorlinde::pe::PeFile& image) {
    const quorlinde::HostReport report = quorlinde::ReportHost(image, file);
    if (!report.isQuorlindeDll && report.acceptedToken) {
        for (const quorlinde::CallSite& site : report.code.callSites) {
            FUZZ_CHECK(!site.token || QUORLINDE_ACCEPTED_TOKEN(*site.token) == *report.acceptedToken);
        }
    }
    FUZZ_CHECK(!quorlinde::HostReportJson(report).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizers see any read past it.
    const std::vector<char> copy(data, data + size);
    const std::string_view file(copy.data(), copy.size());
    quorlinde::pe::PeFile image;
    std::string error;
    const bool read = quorlinde::pe::ReadPeFile(file, image, error);
    FUZZ_CHECK(read || !error.empty());
    CheckExtentReadsAlike(file, image, read, error);
    if (!read) return 0;
    quorlinde::pe::PeFile resourcesOnly;
    FUZZ_CHECK(quorlinde::pe::ReadPeFile(file, resourcesOnly, error, quorlinde::pe::Directories::ResourcesOnly));
    FUZZ_CHECK(resourcesOnly.resources.size() == image.resources.size() && resourcesOnly.imports.empty());
    FUZZ_CHECK(image.sections.size() <= 96);
    for (const quorlinde::pe::Resource& resource : image.resources) {
        FUZZ_CHECK(resource.bytes.empty() ||
                   (resource.bytes.data() >= file.data() && resource.bytes.data() + resource.bytes.size() <= file.data() + file.size()));
    }
    CheckExtractedCatalog(image);
    CheckDelayImportsFound(file, image);
    CheckHostReport(file, image);
    return 0;
}
