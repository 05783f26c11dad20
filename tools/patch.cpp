/*
 * Replaces a program's texts with a catalog's. PatchCommand parses the catalog and reads the
 * image's resources. ResourcesWithTexts swaps every text resource for one per catalog entry, and
 * pe::WriteResources builds the new image. The result is read back and must hold exactly the
 * catalog's texts and the original's other resources before anything is returned. The output is
 * then the patched bytes, or, in a dry run, a listing built from CompareTexts; on any failure it
 * is left empty.
 */
#include "tools/patch.h"

#include "pe/resource_writer.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace quorlinde {
namespace {

using TextKey = std::pair<int, LanguageId>;

// Only resources whose type and name are both integer IDs can be texts; named ones are kept as
// other resources.
bool IsText(const pe::ResourceItem& item) {
    return !item.type.named && !item.name.named && IsTextResource(item.type.id, item.name.id);
}

// The view points into the vector's storage and is valid only while the vector is alive and
// unchanged.
std::string_view View(const std::vector<unsigned char>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The resources other than texts, each (type, name, language) once (the first), in the
// tree's order: what a patch must keep.
std::vector<pe::ResourceItem> KeptResources(const std::vector<pe::ResourceItem>& items) {
    std::vector<pe::ResourceItem> kept;
    for (const pe::ResourceItem& item : items) {
        if (!IsText(item)) kept.push_back(item);
    }
    const auto before = [](const pe::ResourceItem& a, const pe::ResourceItem& b) {
        if (!pe::SameKey(a.type, b.type)) return pe::KeyBefore(a.type, b.type);
        if (!pe::SameKey(a.name, b.name)) return pe::KeyBefore(a.name, b.name);
        return pe::KeyBefore(a.language, b.language);
    };
    // stable_sort keeps equal items in their input order, and unique keeps the first of each run.
    // So for a repeated (type, name, language) the earliest item wins.
    std::stable_sort(kept.begin(), kept.end(), before);
    kept.erase(std::unique(kept.begin(), kept.end(),
                           [&](const pe::ResourceItem& a, const pe::ResourceItem& b) { return !before(a, b) && !before(b, a); }),
               kept.end());
    return kept;
}

bool SameResources(const std::vector<pe::ResourceItem>& a, const std::vector<pe::ResourceItem>& b) {
    // std::equal with four iterators returns false when the lengths differ. Besides the keys, it
    // compares the code page and the bytes.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const pe::ResourceItem& x, const pe::ResourceItem& y) {
        return pe::SameKey(x.type, y.type) && pe::SameKey(x.name, y.name) && pe::SameKey(x.language, y.language) &&
               x.codePage == y.codePage && x.bytes == y.bytes;
    });
}

// Whether `patched` holds exactly the texts of `catalog` and the resources `kept`; `why` says
// what differs.
bool ReadsBackAsWritten(std::string_view patched, const Catalog& catalog, const std::vector<pe::ResourceItem>& kept,
                        std::string& why) {
    pe::PeFile image;
    std::vector<pe::ResourceItem> items;
    if (!pe::ReadPeFile(patched, image, why) || !pe::ReadResourceTree(patched, image, items, why)) return false;
    // Both sides are sorted (set, language, text) tuples, so their order does not matter but
    // repeats do. A catalog that lists a key twice cannot match a program that holds it once.
    std::vector<std::tuple<int, LanguageId, std::string>> found;
    for (const ExtractedText& text : ExtractTexts(image)) found.emplace_back(text.setNumber, text.language, text.text);
    std::vector<std::tuple<int, LanguageId, std::string>> wanted;
    for (const CatalogEntry& entry : catalog.entries) wanted.emplace_back(entry.setNumber, entry.language, entry.text);
    std::sort(found.begin(), found.end());
    std::sort(wanted.begin(), wanted.end());
    if (found != wanted) {
        why = "its texts are not the catalog's";
        return false;
    }
    // The original's kept resources are compared with the patched image's, both put through
    // KeptResources.
    if (!SameResources(KeptResources(items), kept)) {
        why = "its other resources changed";
        return false;
    }
    return true;
}

const char* KindName(TextChangeKind kind) {
    switch (kind) {
        case TextChangeKind::Added: return "added";
        case TextChangeKind::Replaced: return "replaced";
        case TextChangeKind::Removed: return "removed";
        case TextChangeKind::Unchanged: break;
    }
    return "unchanged";
}

// The dry run's listing: a heading with the counts and where the resources go, then one line
// per text that changes.
std::string ChangeListing(const std::vector<TextChange>& changes, std::string_view programName,
                          const pe::ResourceWriteReport& report) {
    // operator[] creates a zero count for each kind that has no changes, so every count in the
    // heading is defined.
    std::map<TextChangeKind, std::size_t> counts;
    for (const TextChange& change : changes) ++counts[change.kind];
    std::string listing = EscapeControlCharacters(programName) + ": " + std::to_string(counts[TextChangeKind::Added]) +
                          " added, " + std::to_string(counts[TextChangeKind::Replaced]) + " replaced, " +
                          std::to_string(counts[TextChangeKind::Removed]) + " removed, " +
                          std::to_string(counts[TextChangeKind::Unchanged]) + " unchanged; the resources would be " +
                          (report.inPlace ? "rebuilt in place in " + report.sectionName
                                          : "written to a new section " + report.sectionName + " at the end of the file");
    if (report.signatureRemoved) listing += "; its digital signature would be removed";
    listing += "\n";
    for (const TextChange& change : changes) {
        if (change.kind == TextChangeKind::Unchanged) continue;
        std::string line = "  ";
        line += KindName(change.kind);
        // The kind name is padded to 12 columns, so "  added" and "  replaced" line up before
        // "set".
        line.resize(12, ' ');
        line += "set " + std::to_string(change.setNumber) + " " + LanguageLineName(change.language) + ": ";
        if (change.kind == TextChangeKind::Replaced) {
            line += EscapeControlCharacters(change.before) + " -> " + EscapeControlCharacters(change.after);
        } else {
            // A removed text shows its old value; an added one shows its new value.
            line += EscapeControlCharacters(change.kind == TextChangeKind::Removed ? change.before : change.after);
        }
        listing += line + "\n";
    }
    return listing;
}

}  // namespace

// Each program text starts as Removed. A catalog entry with a new key is inserted as Added; one
// whose key exists becomes Unchanged or Replaced. For example, program {1 en "Hi"} and catalog {1
// en "Hi", 2 en "Bye"} give Unchanged, then Added. emplace keeps the first program text of a
// repeated key.
std::vector<TextChange> CompareTexts(const std::vector<ExtractedText>& program, const Catalog& catalog) {
    std::map<TextKey, TextChange> changes;
    for (const ExtractedText& text : program) {
        TextChange removed{TextChangeKind::Removed, text.setNumber, text.language, text.text, {}};
        changes.emplace(TextKey{text.setNumber, text.language}, std::move(removed));
    }
    for (const CatalogEntry& entry : catalog.entries) {
        const auto [at, added] = changes.emplace(TextKey{entry.setNumber, entry.language},
                                                 TextChange{TextChangeKind::Added, entry.setNumber, entry.language, {}, entry.text});
        if (added) continue;
        at->second.after = entry.text;
        at->second.kind = at->second.before == entry.text ? TextChangeKind::Unchanged : TextChangeKind::Replaced;
    }
    std::vector<TextChange> ordered;
    // The map is keyed by (set, language), so the changes come out in that order.
    for (auto& [key, change] : changes) ordered.push_back(std::move(change));
    return ordered;
}

// Every text resource of the program is dropped, not only those the catalog names, so a text
// missing from the catalog is removed. Other items keep their order and any repeats.
std::vector<pe::ResourceItem> ResourcesWithTexts(const std::vector<pe::ResourceItem>& program, const Catalog& catalog) {
    std::vector<pe::ResourceItem> items;
    for (const pe::ResourceItem& item : program) {
        if (!IsText(item)) items.push_back(item);
    }
    for (const CatalogEntry& entry : catalog.entries) {
        pe::ResourceItem text;
        text.type = pe::ResourceKey::Integer(pe::RawDataType);
        text.name = pe::ResourceKey::Integer(static_cast<std::uint32_t>(ResourceIdentifierOf(entry.setNumber)));
        text.language = pe::ResourceKey::Integer(entry.language);
        text.bytes = View(entry.encoded);
        items.push_back(text);
    }
    return items;
}

CommandResult PatchCommand(std::string_view program, std::string_view programName, std::string_view catalogText,
                           std::string_view catalogName, const PatchChoices& choices, std::string& output) {
    output.clear();
    CommandResult result;
    // Every failure after parsing goes through here, clearing `output` and prefixing the program's
    // name.
    const auto fail = [&](std::string_view reason) {
        result.diagnostics.push_back(ToolMessage(DiagnosticCode::FileFailure, std::string(programName) + ": " + std::string(reason)));
        result.status = ExitFailure;
        output.clear();
        return result;
    };
    const Catalog catalog = ParseCatalog(catalogText);
    // Catalog errors return with `output` still empty, since it was cleared on entry.
    if (catalog.HasErrors()) {
        ReportCatalogErrors(catalog, catalogName, result.diagnostics);
        AppendAlphabetNote(catalog, result.diagnostics);
        result.status = ExitFailure;
        return result;
    }
    pe::PeFile image;
    std::vector<pe::ResourceItem> resources;
    std::string error;
    if (!pe::ReadPeFile(program, image, error) || !pe::ReadResourceTree(program, image, resources, error)) return fail(error);
    pe::ResourceWriteOptions writeOptions;
    writeOptions.removeSignature = choices.removeSignature;
    pe::ResourceWriteReport report;
    std::string patched;
    if (!pe::WriteResources(program, image, ResourcesWithTexts(resources, catalog), writeOptions, patched, report, error)) {
        return fail(error);
    }
    // The read-back check runs before the dry run's listing too, so a dry run fails exactly when a
    // real patch would.
    if (!ReadsBackAsWritten(patched, catalog, KeptResources(resources), error)) {
        return fail("the patched program did not read back as written (" + error + "): nothing written");
    }
    // The listing compares the catalog with the original image's texts, not the patched one's.
    output = choices.dryRun ? ChangeListing(CompareTexts(ExtractTexts(image), catalog), programName, report) : std::move(patched);
    return result;
}

}  // namespace quorlinde
