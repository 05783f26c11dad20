#include "tools/commands.h"

#include "encoder/checked_expansion.h"
#include "fragments/expand_fragments.h"
#include "encoder/encode_text.h"
#include "fragments/fragment_table.h"
#include "include/quorlinde_format.h"
#include "tools/catalog.h"
#include "tools/diagnostics.h"
#include "tools/header_names.h"
#include "tools/text_length_header.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

namespace quorlinde {
namespace {

// encode settles its output once this much text is waiting.
constexpr std::size_t EncodeBatch = std::size_t{1} << 20;
// The last bytes of what has been read may be the final line break, which is no text.
constexpr std::size_t FinalLineBreakBytes = 2;

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A fragment as the listings show it: quoted, or "(empty)" for index 0.
std::string DisplayedFragment(unsigned index) {
    if (FragmentTable.lengths[index] == 0) return "(empty)";
    return "\"" + std::string(FragmentTable.texts[index], FragmentTable.lengths[index]) + "\"";
}

// Whether encode may settle everything up to and including `c`.
bool MayCutAfter(unsigned char c) { return StandsAlone(c) || !HasFragment(c); }

// The characters of `text` (a UTF-8 sequence is one), which never starts inside a sequence.
// Moves the state's line and column past `text`, which encoded: ASCII only, so a byte is a
// character.
void Advance(EncodeState& state, std::string_view text) {
    const std::size_t lastBreak = text.rfind('\n');
    if (lastBreak == std::string_view::npos) {
        state.column += text.size();
        return;
    }
    state.line += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    state.column = text.size() - lastBreak;
}

// Names the characters of `text` (which starts at the state's line and column) that have no
// fragment: the first few by place, the rest only counted, and moves the state past `text`,
// a UTF-8 sequence counting as one column. One pass, whatever their number.
void ReportUnencodable(EncodeState& state, std::string_view text) {
    TextPosition position{state.line, state.column};
    for (std::size_t k = 0; k < text.size();) {
        const TextCharacter character = CharacterAt(text, k);
        k += character.length;
        const std::uint32_t c = character.value;
        if (c >= 0x80 || !HasFragment(static_cast<unsigned char>(c))) {
            if (state.unencodable < ListedUnencodable) {
                state.diagnostics.push_back(Diagnostic(state.inputName, position, DiagnosticCode::UnencodableCharacter,
                                                       DescribeUnencodable(character)));
            }
            ++state.unencodable;
        }
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    state.line = position.line;
    state.column = position.column;
}

void EncodePart(EncodeState& state, std::string_view part, std::string& output) {
    if (state.unencodable == 0) {
        const EncodeResult encoded = EncodeText(part);
        if (encoded.Succeeded()) {
            output.append(encoded.encoded.begin(), encoded.encoded.end());
            Advance(state, part);
            return;
        }
    }
    ReportUnencodable(state, part);
}

std::string_view WithoutFinalLineBreak(std::string_view text) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    return text;
}

// "  0x21       3  "on'"\n": everything of an inspect line after the offset, per byte value.
const std::array<std::string, FragmentCount>& InspectLineEnds() {
    static const std::array<std::string, FragmentCount> ends = [] {
        std::array<std::string, FragmentCount> built;
        for (unsigned value = 0; value < FragmentCount; ++value) {
            char head[32];
            std::snprintf(head, sizeof head, "  0x%02X  %6u  ", value, FragmentTable.lengths[value]);
            built[value] = head + DisplayedFragment(value) + "\n";
        }
        return built;
    }();
    return ends;
}

void AppendOffset(std::uint64_t offset, int width, std::string& output) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + offset % 10);
        offset /= 10;
    } while (offset != 0);
    if (width > count) output.append(static_cast<std::size_t>(width - count), ' ');
    while (count > 0) output += digits[--count];
}

}  // namespace

void EncodeChunk(EncodeState& state, std::string_view chunk, bool last, std::string& output) {
    state.pending.append(chunk.data(), chunk.size());
    if (!state.startSeen) {
        const bool couldStillBeAMark =
            state.pending.size() < Utf8ByteOrderMark.size() && Utf8ByteOrderMark.substr(0, state.pending.size()) == state.pending;
        if (couldStillBeAMark && !last) return;
        // Editors on Windows often begin a UTF-8 file with a byte order mark; it is no text.
        if (std::string_view(state.pending).substr(0, Utf8ByteOrderMark.size()) == Utf8ByteOrderMark) {
            state.pending.erase(0, Utf8ByteOrderMark.size());
        }
        state.startSeen = true;
    }
    if (last) {
        EncodePart(state, WithoutFinalLineBreak(state.pending), output);
        state.pending.clear();
        return;
    }
    if (state.pending.size() < EncodeBatch) return;
    // Settle everything up to the last place where the text may be cut, looking only at
    // bytes not looked at before, so that a long run without such a place costs one pass.
    const std::size_t limit = state.pending.size() - FinalLineBreakBytes;
    std::size_t cut = 0;
    for (std::size_t end = limit; end > state.scannedForCut; --end) {
        // Never inside a UTF-8 sequence, so that every character is reported whole.
        if (MayCutAfter(static_cast<unsigned char>(state.pending[end - 1])) &&
            (end == state.pending.size() || StartsCharacter(state.pending, end))) {
            cut = end;
            break;
        }
    }
    if (cut == 0) {
        state.scannedForCut = limit;
        return;
    }
    EncodePart(state, std::string_view(state.pending).substr(0, cut), output);
    state.pending.erase(0, cut);
    state.scannedForCut = 0;
}

CommandResult FinishEncode(const EncodeState& state) {
    CommandResult result;
    result.diagnostics = state.diagnostics;
    if (state.unencodable > ListedUnencodable) {
        result.diagnostics.push_back(ToolMessage(DiagnosticCode::MoreErrors, state.inputName + ": " +
                                     std::to_string(state.unencodable - ListedUnencodable) +
                                     " more characters have no fragment"));
    }
    if (state.unencodable != 0) result.diagnostics.push_back(ToolNote(AlphabetNote()));
    if (state.unencodable != 0) result.status = ExitFailure;
    return result;
}

std::string_view DecodeChunk(std::string_view encoded, std::string& area) {
    // Grown once to the largest piece and never cleared: the expansion overwrites it, and
    // finds the text's length as it goes.
    const std::size_t room = QUORLINDE_MAX_CHARACTERS_PER_BYTE * encoded.size();
    if (area.size() < room) area.resize(room);
    constexpr std::size_t Slice = std::numeric_limits<std::uint32_t>::max();
    char* end = area.data();
    for (std::size_t done = 0; done < encoded.size(); done += Slice) {
        const std::size_t size = std::min(Slice, encoded.size() - done);
        end = ExpandFragmentsToEnd(Bytes(encoded) + done, static_cast<std::uint32_t>(size), end);
    }
    return std::string_view(area.data(), static_cast<std::size_t>(end - area.data()));
}

int InspectOffsetWidth(std::uint64_t size) {
    int width = 1;
    for (std::uint64_t last = size == 0 ? 0 : size - 1; last >= 10; last /= 10) ++width;
    return std::max(width, 8);
}

void InspectHeading(int offsetWidth, std::string& output) {
    output.append(static_cast<std::size_t>(offsetWidth) - 6, ' ');
    output += "offset  byte  length  fragment\n";
}

void InspectChunk(std::string_view encoded, std::uint64_t firstOffset, int offsetWidth, std::string& output) {
    const auto& lineEnds = InspectLineEnds();
    for (std::size_t k = 0; k < encoded.size(); ++k) {
        AppendOffset(firstOffset + k, offsetWidth, output);
        output += lineEnds[static_cast<unsigned char>(encoded[k])];
    }
}

CommandResult TableCommand(std::string& output) {
    output = "index  length  fragment\n";
    for (unsigned index = 0; index < FragmentCount; ++index) {
        char line[32];
        std::snprintf(line, sizeof line, "%5u  %6u  ", index, FragmentTable.lengths[index]);
        output += line + DisplayedFragment(index) + "\n";
    }
    return {};
}

bool IsUsableResourceStem(std::string_view stem) {
    return !stem.empty() && std::none_of(stem.begin(), stem.end(), [](char character) {
        const auto c = static_cast<unsigned char>(character);
        return IsControlCharacter(c) || c == '"' || c == '\\';
    });
}

namespace {

// The heading every script starts with; a script that starts otherwise was not written by rc.
constexpr std::string_view ScriptHeading = "// Generated by quorlinde rc from ";

// A 64-bit FNV-1a digest of `bytes`, in hexadecimal: it changes whenever the bytes do.
std::string Digest(std::string_view bytes) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The error lines for names that the header of `catalog` (prefix `prefix`, named in messages
// as `catalogName`) and the header of `other` would both define.
void ReportSharedDefines(const Catalog& catalog, std::string_view catalogName, std::string_view prefix,
                         const OtherCatalog& other, std::vector<std::string>& diagnostics) {
    const std::string otherName = EscapeControlCharacters(other.name);
    const std::string otherPrefix = HeaderPrefix(CatalogHeaderStem(other.name));
    if (otherPrefix == prefix) {
        diagnostics.push_back(ToolMessage(DiagnosticCode::BadName,
                                          std::string(catalogName) + ": its header's names start with " +
                                              std::string(prefix) + ", and so do those of " + otherName +
                                              ": give one of the two catalogs another name"));
        return;
    }
    std::map<std::string, std::size_t> lineOfOtherDefine;
    for (HeaderDefine& define : HeaderDefines(ParseCatalog(other.text), otherPrefix)) {
        lineOfOtherDefine.emplace(std::move(define.name), define.line);
    }
    for (const HeaderDefine& define : HeaderDefines(catalog, prefix)) {
        const auto shared = lineOfOtherDefine.find(define.name);
        if (shared == lineOfOtherDefine.end()) continue;
        const std::string where = shared->second != 0 ? " (line " + std::to_string(shared->second) + ")" : "";
        if (define.line != 0) {
            diagnostics.push_back(Diagnostic(catalogName, {define.line, 1}, DiagnosticCode::BadName,
                                             "this name makes " + define.name + ", which the header of " + otherName +
                                                 " defines too" + where + ": choose another name"));
        } else {
            diagnostics.push_back(Diagnostic(otherName, {shared->second, 1}, DiagnosticCode::BadName,
                                             "this name makes " + define.name + ", which the header of " +
                                                 std::string(catalogName) + " defines too: choose another name"));
        }
    }
}

}  // namespace

void ReportCatalogErrors(const Catalog& catalog, std::string_view catalogName, std::vector<std::string>& diagnostics) {
    for (const CatalogError& error : catalog.errors) {
        diagnostics.push_back(Diagnostic(catalogName, {error.line, error.column}, error.code, error.message));
    }
    if (catalog.unlistedErrors != 0) {
        diagnostics.push_back(ToolMessage(DiagnosticCode::MoreErrors, std::string(catalogName) + ": " +
                                                                          std::to_string(catalog.unlistedErrors) +
                                                                          " more errors"));
    }
}

void AppendAlphabetNote(const Catalog& catalog, std::vector<std::string>& diagnostics) {
    const bool unencodable = std::any_of(catalog.errors.begin(), catalog.errors.end(), [](const CatalogError& error) {
        return error.code == DiagnosticCode::UnencodableCharacter;
    });
    if (unencodable) diagnostics.push_back(ToolNote(AlphabetNote()));
}

CommandResult RcCommand(std::string_view catalogText, std::string_view catalogName, std::string_view binaryStem,
                        ResourceSet& output, std::optional<std::string_view> headerStem,
                        const std::vector<OtherCatalog>& others) {
    Catalog catalog = ParseCatalog(catalogText);
    // A program holds one resource per identifier: a set number in two of its catalogs would
    // leave one text silently in place of the other.
    for (const OtherCatalog& other : others) {
        std::map<std::pair<LanguageId, int>, std::size_t> lineOf;
        for (const CatalogEntry& entry : ParseCatalog(other.text).entries) {
            lineOf.emplace(std::pair{entry.language, entry.setNumber}, entry.line);
        }
        for (const CatalogEntry& entry : catalog.entries) {
            const auto shared = lineOf.find({entry.language, entry.setNumber});
            if (shared == lineOf.end() || catalog.errors.size() >= ListedErrors) continue;
            const std::string language = entry.language == NeutralLanguage ? "" : " in " + DescribeLanguage(entry.language);
            catalog.errors.push_back({entry.line, entry.column,
                                      "set number " + std::to_string(entry.setNumber) + language + " is also in " +
                                          EscapeControlCharacters(other.name) + " on line " + std::to_string(shared->second),
                                      DiagnosticCode::SetNumberInAnotherCatalog});
        }
    }
    std::stable_sort(catalog.errors.begin(), catalog.errors.end(), [](const CatalogError& a, const CatalogError& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    CommandResult result;
    ReportCatalogErrors(catalog, catalogName, result.diagnostics);
    // The headers of one program's catalogs share a source file: no two may define one name.
    const std::size_t beforeSharedDefines = result.diagnostics.size();
    if (headerStem) {
        for (const OtherCatalog& other : others) {
            ReportSharedDefines(catalog, catalogName, HeaderPrefix(*headerStem), other, result.diagnostics);
        }
    }
    AppendAlphabetNote(catalog, result.diagnostics);
    if (catalog.HasErrors() || result.diagnostics.size() != beforeSharedDefines) {
        result.status = ExitFailure;
        return result;
    }
    // Each line carries its file's digest, so that the script changes whenever a text does and
    // a build compiles the resources again: a resource compiler reads the files it names, but
    // builds see only the script.
    output.script = std::string(ScriptHeading) + CommentText(catalogName) +
                    "; do not edit: change the catalog instead.\n"
                    "// One RCDATA resource per text, identifier = set number + " +
                    std::to_string(QUORLINDE_STRING_SET_BASE) +
                    ", and the digest of its file.\n"
                    "#pragma code_page(65001)\n";
    output.files.clear();
    // One LANGUAGE block per language, neutral first; the resource files of a language other
    // than neutral carry it in their names.
    std::vector<const CatalogEntry*> entries;
    for (const CatalogEntry& entry : catalog.entries) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CatalogEntry* a, const CatalogEntry* b) { return a->language < b->language; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CatalogEntry& entry = *entries[i];
        if (i == 0 || entries[i - 1]->language != entry.language) {
            output.script += "LANGUAGE " + std::to_string(PrimaryLanguage(entry.language)) + ", " +
                             std::to_string(Sublanguage(entry.language)) + "\n";
        }
        const std::string identifier = std::to_string(ResourceIdentifierOf(entry.setNumber));
        char language[8];
        std::snprintf(language, sizeof language, "-%04X", static_cast<unsigned>(entry.language));
        ResourceFile file{std::string(binaryStem) + "-" + identifier +
                              (entry.language == NeutralLanguage ? "" : language) + ".bin",
                          std::string(entry.encoded.begin(), entry.encoded.end())};
        output.script += identifier + " RCDATA \"" + file.name + "\" // " + Digest(file.bytes) + "\n";
        output.files.push_back(std::move(file));
    }
    output.header = headerStem ? TextLengthHeader(catalog, catalogName, *headerStem) : std::string();
    return result;
}

std::vector<std::string> StaleResourceFiles(std::string_view oldScript, const ResourceSet& resources) {
    std::vector<std::string> stale;
    if (oldScript.substr(0, ScriptHeading.size()) != ScriptHeading) return stale;
    std::set<std::string_view> current;
    for (const ResourceFile& file : resources.files) current.insert(file.name);
    constexpr std::string_view Resource = " RCDATA \"";
    for (std::size_t start = 0; start < oldScript.size();) {
        const std::size_t end = std::min(oldScript.find('\n', start), oldScript.size());
        const std::string_view line = oldScript.substr(start, end - start);
        start = end + 1;
        const std::size_t digits = line.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string_view::npos || line.substr(digits, Resource.size()) != Resource) continue;
        const std::size_t nameStart = digits + Resource.size();
        const std::size_t nameEnd = line.find('"', nameStart);
        if (nameEnd == std::string_view::npos) continue;
        const std::string_view name = line.substr(nameStart, nameEnd - nameStart);
        // Only plain names beside the script, as rc writes them: never a path elsewhere.
        const bool plain = IsUsableResourceStem(name) && name.find_first_of("/:") == std::string_view::npos &&
                           name != "." && name != "..";
        if (plain && current.count(name) == 0) stale.emplace_back(name);
    }
    return stale;
}

std::optional<std::string> SharedFileRefusal(const std::vector<PlacedFile>& outputs,
                                             const std::vector<PlacedFile>& inputs) {
    // Each place with the file that first led to it, and whether that file was an input.
    std::map<FilePlace, std::pair<const std::string*, bool>> seen;
    for (const PlacedFile& input : inputs) {
        if (input.place) seen.emplace(*input.place, std::make_pair(&input.path, true));
    }
    for (const PlacedFile& output : outputs) {
        if (!output.place) continue;
        const auto [first, inserted] = seen.emplace(*output.place, std::make_pair(&output.path, false));
        if (inserted) continue;
        const bool isInput = first->second.second;
        return "'" + output.path + "' is the same file as " + (isInput ? "the input '" : "'") +
               *first->second.first + "'" +
               (isInput ? ", which must not be overwritten" : ": each output needs a file of its own");
    }
    return std::nullopt;
}

std::optional<std::string> RcOutputRefusal(const RcOutputPlan& plan) {
    const std::string& script = plan.script;
    if (script.empty() || script == StandardStream) {
        return "rc writes files beside its script: give the script's file name with -o, not '" + script + "'";
    }
    const std::filesystem::path scriptPath = std::filesystem::u8path(script);
    if (!scriptPath.has_filename()) {
        return "'" + script + "' names a folder: give the script's file name, such as '" + script + "texts.rc'";
    }
    if (!IsUsableResourceStem(scriptPath.stem().u8string())) {
        return "the script name '" + script +
               "' cannot name resource files: use a name without control characters, '\"' or '\\'";
    }
    if (plan.header) {
        const std::string& header = *plan.header;
        if (header.empty() || header == StandardStream || !std::filesystem::u8path(header).has_filename()) {
            return "rc writes its header to a file: give the header's file name, not '" + header + "'";
        }
        const std::string prefix = HeaderPrefix(std::filesystem::u8path(header).stem().u8string());
        if (IsPackagePrefix(prefix)) {
            return "the header '" + header + "' would be the package's own: its names would start with " + prefix +
                   ", as quorlinde.h's do, and it could hide quorlinde.h; give the header (in CMake, the catalog) "
                   "a name that does not start with 'quorlinde'";
        }
    }
    return SharedFileRefusal(plan.outputs, {plan.catalog});
}

}  // namespace quorlinde
