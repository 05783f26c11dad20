#include "tools/text/coding_commands.h"

#include "encoder/checked_expansion.h"
#include "encoder/encode_text.h"
#include "fragments/expand_fragments.h"
#include "fragments/fragment_table.h"
#include "include/quorlinde_format.h"
#include "tools/catalog/catalog.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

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

}  // namespace quorlinde
