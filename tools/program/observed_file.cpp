/*
 * Turns the text an observing Quorlinde.dll writes into ObservedCalls and derives lower-bound call
 * counts from it. ReadObservedFile reads at most one byte past ObservedFileReadLimit and passes
 * the text to ParseObservedFile, which feeds each line to AddLine. AddLine parses the line's words
 * and merges each (set number, token) pair into the shared ObservedCalls. Lines are taken in file
 * order, and a "calls" line is only accepted after a "seen" line for its pair. CallsAtLeast and
 * TotalCalls add one call for each run that saw a pair without counting it, saturating instead of
 * wrapping.
 */
#include "tools/program/observed_file.h"

#include "library/observed_format.h"
#include "tools/diagnostics.h"

#include <algorithm>
#include <limits>

namespace quorlinde {
namespace {

// The next space-separated word of `line`, taken off its front.
std::string_view NextWord(std::string_view& line) {
    // With no space, find gives npos and the word is the rest of the line. Removing end + 1 also
    // drops the separating space, so two spaces in a row yield an empty word, which every parser
    // here refuses.
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(std::min(end + 1, line.size()));
    return word;
}

// Parses unsigned digits in `base` (10, or 16 with upper-case letters only) up to `largest`. It
// gives nullopt on empty text, on more than 20 characters and on any other character, since any
// other character maps to `base` and fails the digit check.
std::optional<std::uint64_t> Digits(std::string_view text, int base, std::uint64_t largest) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10 : base;
        if (digit >= base) return std::nullopt;
        // Tests value * base + digit <= largest before computing it, so nothing wraps. With
        // largest 2147483647 and "2147483648", the last step has value 214748364 against
        // (2147483647 - 8) / 10 = 214748363, and fails.
        if (value > (largest - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    return value;
}

std::optional<std::int32_t> SetNumber(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    // A minus sign lets the magnitude reach 0x80000000, so "-2147483648" parses and goes through
    // int64 to INT32_MIN. "-" alone leaves empty text and fails.
    const std::optional<std::uint64_t> magnitude = Digits(text, 10, negative ? 0x80000000u : 0x7FFFFFFFu);
    if (!magnitude) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude));
}

// "0x" and eight upper-case hexadecimal digits, as the DLL writes them.
std::optional<std::uint32_t> Token(std::string_view text) {
    // The prefix must be a lower-case "0x" and the length exactly 10, so the eight digits can
    // never exceed 32 bits.
    if (text.size() != 10 || text.substr(0, 2) != "0x") return std::nullopt;
    const std::optional<std::uint64_t> value = Digits(text.substr(2), 16, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

ObservedPair* Find(ObservedCalls& observed, std::int32_t setNumber, std::uint32_t token) {
    for (ObservedPair& pair : observed.pairs) {
        if (pair.setNumber == setNumber && pair.token == token) return &pair;
    }
    return nullptr;
}

// Adds one line; false when it is not one the DLL writes.
bool AddLine(std::string_view line, ObservedCalls& observed, std::string& why) {
    if (line.empty() || line[0] == '#') return true;
    if (line == ObservedTableFullLine) return observed.tableFull = true;
    // file-full comes padded with spaces to the length of the line it replaced.
    if (line.substr(0, line.find_last_not_of(' ') + 1) == ObservedFileFullLine) return observed.fileFull = true;
    std::string_view rest = line;
    const std::string_view word = NextWord(rest);
    const bool seen = word == ObservedSeenWord;
    if (!seen && word != ObservedCallsWord) {
        why = "not a line an observing Quorlinde.dll writes";
        return false;
    }
    const std::optional<std::int32_t> setNumber = SetNumber(NextWord(rest));
    const std::optional<std::uint32_t> token = Token(NextWord(rest));
    // Starts at 0 so that a "seen" line, which carries no count, passes the check below.
    std::optional<std::uint64_t> calls = 0;
    if (!seen) calls = Digits(NextWord(rest), 10, 0xFFFFFFFFu);
    // `rest` must be used up, so a line with an extra word is refused.
    if (!setNumber || !token || !calls || !rest.empty()) {
        why = seen ? "expected 'seen <set number> 0x<token>'" : "expected 'calls <set number> 0x<token> <count>'";
        return false;
    }
    ObservedPair* pair = Find(observed, *setNumber, *token);
    if (seen) {
        // A pair's first "seen" line adds it, which keeps pairs in the order first seen. Each
        // further "seen" line is another run.
        if (pair == nullptr) pair = &observed.pairs.emplace_back(ObservedPair{*setNumber, *token});
        ++pair->runs;
        return true;
    }
    if (pair == nullptr) {
        why = "counts a pair no earlier line says was seen";
        return false;
    }
    // Each count fits 32 bits, but their sum is kept in 64 bits and refused rather than wrapped.
    if (pair->calls > std::numeric_limits<std::uint64_t>::max() - *calls) {
        why = "the counts add up to more than 64 bits hold";
        return false;
    }
    pair->calls += *calls;
    ++pair->countedRuns;
    return true;
}

}  // namespace

bool EveryRunCounted(const ObservedCalls& observed) {
    return std::all_of(observed.pairs.begin(), observed.pairs.end(),
                       [](const ObservedPair& pair) { return pair.countedRuns >= pair.runs; });
}

namespace {

// a + b, or the largest count where that overflows.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::uint64_t CallsAtLeast(const ObservedPair& pair) {
    // Example: calls 40 with countedRuns 2 of runs 3 gives 40 + 1 = 41.
    return SaturatingSum(pair.calls, pair.runs > pair.countedRuns ? pair.runs - pair.countedRuns : 0);
}

std::uint64_t TotalCalls(const ObservedCalls& observed) {
    std::uint64_t total = 0;
    for (const ObservedPair& pair : observed.pairs) total = SaturatingSum(total, CallsAtLeast(pair));
    return total;
}

std::optional<ObservedCalls> ParseObservedFile(std::string_view text, std::string_view name, std::string& error) {
    ObservedCalls observed;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            // The DLL ends every line: a last line without its end was cut short.
            error = std::string(name) + ":" + std::to_string(lineNumber) + ": the last line has no line end";
            return std::nullopt;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::string why;
        if (!AddLine(line, observed, why)) {
            // The offending line is shown escaped and cut to its first 80 characters, with "..."
            // when it is longer.
            error = std::string(name) + ":" + std::to_string(lineNumber) + ": " + why + ": '" +
                    EscapeControlCharacters(line.substr(0, 80)) + (line.size() > 80 ? "...'" : "'");
            return std::nullopt;
        }
    }
    return observed;
}

std::optional<ObservedCalls> ReadObservedFile(const std::string& path, const std::string& displayName,
                                              FileError& error) {
    InputFile input;
    if (!OpenInput(path, input, error)) return std::nullopt;
    std::string text;
    char piece[64 * 1024];
    // Asking for at most ObservedFileReadLimit + 1 - size bytes stops the text one byte past the
    // limit. That byte is enough to tell a file over the limit from one exactly at it, without
    // reading the rest.
    while (text.size() <= ObservedFileReadLimit) {
        const std::size_t wanted = std::min<std::size_t>(sizeof piece, ObservedFileReadLimit + 1 - text.size());
        const std::optional<std::size_t> read = ReadInput(input, piece, wanted, error);
        if (!read) return std::nullopt;
        if (*read == 0) break;
        text.append(piece, *read);
    }
    if (text.size() > ObservedFileReadLimit) {
        error.message = displayName + ": larger than " + std::to_string(ObservedFileReadLimit / 1024) +
                        " KiB, which no observing Quorlinde.dll writes (it stops at " +
                        std::to_string(ObservedFileCap / 1024) + " KiB)";
        return std::nullopt;
    }
    return ParseObservedFile(text, displayName, error.message);
}

}  // namespace quorlinde
