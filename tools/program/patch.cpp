/*
 * Replaces a built program's text resources with a catalog's texts and keeps every other resource.
 * PatchCommand parses the catalog, then reads the PE image and its resource tree, and extracts the
 * texts the program holds. CompareTexts pairs those texts with the catalog's, CheckLengths may
 * refuse the patch, and NoteUnseenTexts adds notes. When any text changes, ResourcesWithTexts
 * builds the new item list and pe::WriteResources writes it. ReadsBackAsWritten then rereads the
 * result before the patched bytes or a ChangeListing become the output.
 */
#include "tools/program/patch.h"

#include "encoder/checked_expansion.h"
#include "include/quorlinde_format.h"
#include "pe/resource_writer.h"
#include "tools/catalog/catalog_errors.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace quorlinde {
namespace {

using TextKey = std::pair<int, LanguageId>;

// Only resources whose type and name are both integer ids can be texts, so a resource with a named
// key is always kept as it is.
bool IsText(const pe::ResourceItem& item) {
    return !item.type.named && !item.name.named && IsTextResource(item.type.id, item.name.id);
}

// The view borrows the vector's storage without copying, so it stays valid only while that vector
// lives and is not resized.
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
    return pe::InTreeOrder(std::move(kept));
}

// Compares pairwise in order, and lists of different lengths are unequal, so both sides must come
// from KeptResources to share the tree's order.
bool SameResources(const std::vector<pe::ResourceItem>& a, const std::vector<pe::ResourceItem>& b) {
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
    // The patched bytes go through the same readers as the input, so anything the writer produced
    // that they cannot parse fails here.
    if (!pe::ReadPeFile(patched, image, why) || !pe::ReadResourceTree(patched, image, items, why)) return false;
    std::vector<std::tuple<int, LanguageId, std::string>> found;
    for (const ExtractedText& text : ExtractTexts(image)) found.emplace_back(text.setNumber, text.language, text.text);
    std::vector<std::tuple<int, LanguageId, std::string>> wanted;
    for (const CatalogEntry& entry : catalog.entries) wanted.emplace_back(entry.setNumber, entry.language, entry.text);
    // Sorting turns both lists into multisets of (set, language, text), so extraction order does
    // not matter but a duplicated text in the result does.
    std::sort(found.begin(), found.end());
    std::sort(wanted.begin(), wanted.end());
    if (found != wanted) {
        why = "its texts are not the catalog's";
        return false;
    }
    // The reread non-text resources must match, byte for byte and code page for code page, those
    // taken from the original program.
    if (!SameResources(KeptResources(items), kept)) {
        why = "its other resources changed";
        return false;
    }
    return true;
}

// Unchanged, and any value outside the enum, reaches the return after the switch.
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
// What happens to the data after the last section, for the user; empty when none moves.
std::string OverlayMove(const pe::ResourceWriteReport& report) {
    // Callers test for the empty string to decide whether to add the overlay sentence at all.
    if (report.overlayMoved == 0) return {};
    return "the " + std::to_string(report.overlayMoved) +
           " bytes of data after the last section (an overlay) move behind the new section, where the program "
           "finds them";
}

// The dry run's listing: a heading with the counts and where the resources go (nothing, when
// no text changes), then one line per text that changes.
std::string ChangeListing(const std::vector<TextChange>& changes, std::string_view programName,
                          const std::optional<pe::ResourceWriteReport>& report) {
    std::map<TextChangeKind, std::size_t> counts;
    // A kind with no entry reads as 0 through operator[], giving a heading such as "app.exe: 1
    // added, 2 replaced, 0 removed, 5 unchanged; ".
    for (const TextChange& change : changes) ++counts[change.kind];
    std::string listing = EscapeControlCharacters(programName) + ": " + std::to_string(counts[TextChangeKind::Added]) +
                          " added, " + std::to_string(counts[TextChangeKind::Replaced]) + " replaced, " +
                          std::to_string(counts[TextChangeKind::Removed]) + " removed, " +
                          std::to_string(counts[TextChangeKind::Unchanged]) + " unchanged; ";
    // PatchCommand passes no report when nothing changes, because then nothing is written.
    if (!report) {
        listing += "the program would be written as it is\n";
        return listing;
    }
    listing += "the resources would be " +
               (report->inPlace ? "rebuilt in place in " + report->sectionName
                                : "written to a new section " + report->sectionName + " at the end of the sections");
    if (!OverlayMove(*report).empty()) listing += "; " + OverlayMove(*report);
    if (report->signatureRemoved) listing += "; its digital signature would be removed";
    listing += "\n";
    for (const TextChange& change : changes) {
        // Unchanged texts are counted in the heading but get no line.
        if (change.kind == TextChangeKind::Unchanged) continue;
        std::string line = "  ";
        line += KindName(change.kind);
        // Pads the kind to one column width: "  replaced" has 10 characters and gains two spaces,
        // "  added" gains five, so "set" always starts at the same position.
        line.resize(12, ' ');
        line += "set " + std::to_string(change.setNumber) + " " + LanguageLineName(change.language) + ": ";
        // A replaced text shows both versions, a removed text its old one, and an added text its
        // new one.
        if (change.kind == TextChangeKind::Replaced) {
            line += EscapeControlCharacters(change.before) + " -> " + EscapeControlCharacters(change.after);
        } else {
            line += EscapeControlCharacters(change.kind == TextChangeKind::Removed ? change.before : change.after);
        }
        listing += line + "\n";
    }
    return listing;
}

// The longest text the program holds: of each set (every language), and of all.
struct HeldLengths {
    std::map<int, std::size_t> ofSet;
    // emplace keeps the first length for a repeated set and language, as CompareTexts keeps the
    // first text.
    std::map<TextKey, std::size_t> ofText;
    std::size_t longest = 0;
};

// For example, set 1 neutral "Hi", set 1 English "Hello" and set 2 neutral "Bye" give ofSet {1: 5,
// 2: 3}, three ofText entries and longest 5.
HeldLengths LengthsOf(const std::vector<ExtractedText>& held) {
    HeldLengths lengths;
    for (const ExtractedText& text : held) {
        std::size_t& ofSet = lengths.ofSet[text.setNumber];
        ofSet = std::max(ofSet, text.text.size());
        lengths.ofText.emplace(TextKey{text.setNumber, text.language}, text.text.size());
        lengths.longest = std::max(lengths.longest, text.text.size());
    }
    return lengths;
}

std::string TextName(int setNumber, LanguageId language) {
    return "set " + std::to_string(setNumber) + " " + LanguageLineName(language);
}

// A program sizes its buffers for the texts it was built with (from the text-length header,
// or by hand): each catalog text longer than its old version (of its language, else of its
// set) is listed, and one longer than every text the program holds is refused unless
// `allowLonger`. False when a text is refused; every line goes to `diagnostics`.
bool CheckLengths(const std::vector<ExtractedText>& held, const Catalog& catalog, bool allowLonger,
                  const std::string& programName, std::vector<std::string>& diagnostics) {
    const HeldLengths lengths = LengthsOf(held);
    bool refused = false;
    for (const CatalogEntry& entry : catalog.entries) {
        // Measured with ExpandedLength on the entry's encoded bytes, not on entry.text.
        const auto length = static_cast<std::size_t>(ExpandedLength(entry.encoded.data(), entry.encoded.size()));
        const std::string what = programName + ": " + TextName(entry.setNumber, entry.language) + " has " +
                                 std::to_string(length) + " characters, ";
        // A program that holds no texts has longest 0, so without allowLonger every non-empty
        // catalog text is refused; continue keeps a refused text to its one message.
        if (length > lengths.longest && !allowLonger) {
            diagnostics.push_back(ToolMessage(DiagnosticCode::FileFailure,
                                              what + "more than the longest text the program holds (" +
                                                  std::to_string(lengths.longest) + ")"));
            refused = true;
            continue;
        }
        const auto sameLanguage = lengths.ofText.find(TextKey{entry.setNumber, entry.language});
        const auto sameSet = lengths.ofSet.find(entry.setNumber);
        // Compares with the same language's old text when held, else with the set's longest, else
        // not at all: held set 1 neutral of 5 characters and a new 7-character English text give
        // "longer than before (5)".
        if (sameLanguage != lengths.ofText.end() ? length > sameLanguage->second
                                                 : sameSet != lengths.ofSet.end() && length > sameSet->second) {
            // Reached only when one of the two lookups found an entry, so when sameLanguage is
            // missing, sameSet holds one.
            const std::size_t before = sameLanguage != lengths.ofText.end() ? sameLanguage->second : sameSet->second;
            diagnostics.push_back(ToolNote(what + "longer than before (" + std::to_string(before) +
                                           "): a program that sized its buffer for the old text may not hold it"));
        } else if (length > lengths.longest) {
            diagnostics.push_back(ToolNote(what + "more than the longest text the program held (" +
                                           std::to_string(lengths.longest) + ")"));
        }
    }
    // The closing note comes after the loop, so every refused text is listed before the patch
    // stops.
    if (refused) {
        diagnostics.push_back(ToolNote(
            "a program sizes its buffers for the texts it was built with, and a longer text could overrun them: "
            "nothing written. Give --allow-longer when the program measures each text before it loads it"));
    }
    return !refused;
}

// Notes each text the patch adds or changes that no user will ever see: the loader finds
// another language of its set first.
void NoteUnseenTexts(const std::vector<TextChange>& changes, const Catalog& catalog, const std::string& programName,
                     std::vector<std::string>& diagnostics) {
    std::map<int, std::vector<LanguageId>> stored;
    // The catalog's languages per set are the ones the patched program will hold; they are sorted
    // before FoundByNoUser and FoundBy receive them.
    for (const CatalogEntry& entry : catalog.entries) stored[entry.setNumber].push_back(entry.language);
    for (auto& [set, languages] : stored) std::sort(languages.begin(), languages.end());
    for (const TextChange& change : changes) {
        // Removed and unchanged texts are not checked.
        if (change.kind != TextChangeKind::Added && change.kind != TextChangeKind::Replaced) continue;
        if (!FoundByNoUser(stored[change.setNumber], change.language)) continue;
        diagnostics.push_back(ToolNote(programName + ": " + TextName(change.setNumber, change.language) + " is found by " +
                                       FoundBy(stored[change.setNumber], change.language) + ": no user will see it"));
    }
}

}  // namespace

std::vector<TextChange> CompareTexts(const std::vector<ExtractedText>& program, const Catalog& catalog) {
    // The map orders changes by set number, then language, and that order is the result's. Program
    // texts are entered first as Removed, and emplace keeps the first of a repeated key. For
    // example, a program with (1, neutral, "Welcome.") and a catalog with (1, neutral, "Hello.")
    // and (2, neutral, "Bye") give Replaced for set 1 and Added for set 2.
    std::map<TextKey, TextChange> changes;
    for (const ExtractedText& text : program) {
        TextChange removed{TextChangeKind::Removed, text.setNumber, text.language, text.text, {}};
        changes.emplace(TextKey{text.setNumber, text.language}, std::move(removed));
    }
    for (const CatalogEntry& entry : catalog.entries) {
        const auto [at, added] = changes.emplace(TextKey{entry.setNumber, entry.language},
                                                 TextChange{TextChangeKind::Added, entry.setNumber, entry.language, {}, entry.text});
        // A failed emplace means the program holds this key; the entry is then turned into
        // Unchanged or Replaced by comparing the texts.
        if (added) continue;
        at->second.after = entry.text;
        at->second.kind = at->second.before == entry.text ? TextChangeKind::Unchanged : TextChangeKind::Replaced;
    }
    std::vector<TextChange> ordered;
    // The map's values are moved out, which leaves it unusable, but it is not used again.
    for (auto& [key, change] : changes) ordered.push_back(std::move(change));
    return ordered;
}

std::vector<pe::ResourceItem> ResourcesWithTexts(const std::vector<pe::ResourceItem>& program, const Catalog& catalog) {
    std::vector<pe::ResourceItem> items;
    // The set number is the resource name minus QUORLINDE_STRING_SET_BASE.
    std::map<TextKey, const pe::ResourceItem*> held;  // the first text of each set and language
    for (const pe::ResourceItem& item : program) {
        if (!IsText(item)) {
            items.push_back(item);
        } else if (!item.language.named && item.language.id <= 0xFFFF) {
            held.emplace(TextKey{static_cast<int>(item.name.id) - QUORLINDE_STRING_SET_BASE,
                                 static_cast<LanguageId>(item.language.id)},
                         &item);
        }
    }
    for (const CatalogEntry& entry : catalog.entries) {
        // A text the program holds already keeps its bytes: its encoding need not be ours.
        const auto old = held.find(TextKey{entry.setNumber, entry.language});
        // Reuses the whole old item, including its code page, only when its bytes expand to
        // exactly the catalog's text; otherwise a new item is built from the catalog's encoding.
        if (old != held.end() && ExpandedText(old->second->bytes) == entry.text) {
            items.push_back(*old->second);
            continue;
        }
        pe::ResourceItem text;
        text.type = pe::ResourceKey::Integer(pe::RawDataType);
        text.name = pe::ResourceKey::Integer(static_cast<std::uint32_t>(ResourceIdentifierOf(entry.setNumber)));
        text.language = pe::ResourceKey::Integer(entry.language);
        // The item views the catalog's encoded bytes, so the catalog must outlive every use of the
        // returned items.
        text.bytes = View(entry.encoded);
        items.push_back(text);
    }
    return items;
}

CommandResult PatchCommand(std::string_view program, std::string_view programName, std::string_view catalogText,
                           std::string_view catalogName, const PatchChoices& choices, std::string& output) {
    output.clear();
    CommandResult result;
    const std::string name = EscapeControlCharacters(programName);
    // Every failure goes through here: the message names the program, the status is set, output is
    // cleared so no partial program is returned, and a copy of result is returned.
    const auto fail = [&](std::string_view reason) {
        result.diagnostics.push_back(ToolMessage(DiagnosticCode::FileFailure, std::string(programName) + ": " + std::string(reason)));
        result.status = ExitFailure;
        output.clear();
        return result;
    };
    // The catalog is checked before the program is read, so a bad catalog fails with its own
    // errors only.
    const Catalog catalog = ParseCatalog(catalogText);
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
    const std::vector<ExtractedText> held = ExtractTexts(image);
    const std::vector<TextChange> changes = CompareTexts(held, catalog);
    // The length check runs before anything is written; its messages are already in
    // result.diagnostics.
    if (!CheckLengths(held, catalog, choices.allowLonger, name, result.diagnostics)) {
        result.status = ExitFailure;
        return result;
    }
    // The notes are added before the no-change exit, so they appear on every path past the length
    // check.
    NoteUnseenTexts(changes, catalog, name, result.diagnostics);
    const bool anyChange = std::any_of(changes.begin(), changes.end(),
                                       [](const TextChange& change) { return change.kind != TextChangeKind::Unchanged; });
    // With every text unchanged, the input bytes are returned verbatim instead of rebuilding the
    // resource section.
    if (!anyChange) {
        // Not one byte changes, not even the tree's layout.
        output = choices.dryRun ? ChangeListing(changes, programName, std::nullopt) : std::string(program);
        return result;
    }
    pe::ResourceWriteOptions writeOptions;
    writeOptions.removeSignature = choices.removeSignature;
    pe::ResourceWriteReport report;
    std::string patched;
    // The catalog local outlives this call, which the items' views into its encoded bytes require.
    if (!pe::WriteResources(program, image, ResourcesWithTexts(resources, catalog), writeOptions, patched, report, error)) {
        return fail(error);
    }
    // The reference for the other resources is taken from the original tree, not from the list
    // given to the writer.
    if (!ReadsBackAsWritten(patched, catalog, KeptResources(resources), error)) {
        return fail("the patched program did not read back as written (" + error + "): nothing written");
    }
    // A dry run already carries the overlay sentence in its listing, so the note is added only
    // when the program itself is output.
    if (!choices.dryRun && !OverlayMove(report).empty()) result.diagnostics.push_back(ToolNote(name + ": " + OverlayMove(report)));
    output = choices.dryRun ? ChangeListing(changes, programName, report) : std::move(patched);
    return result;
}

}  // namespace quorlinde
