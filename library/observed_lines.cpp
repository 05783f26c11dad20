/*
 * Builds the observed file's lines in a caller's buffer with helpers that take a write position
 * and return the one just past what they wrote. PairLine writes the shared "<word> <set>
 * 0x<token>" part; the two public formatters add their tails and newline, then return end minus
 * start as the length.
 */
#include "library/observed_lines.h"

#include "library/observed_format.h"

namespace quorlinde {
namespace {

char* Word(char* out, const char* word) {
    while (*word != '\0') *out++ = *word++;
    return out;
}

// Ten slots hold any 32-bit value (4294967295 has ten digits); digits come lowest first and are
// copied back reversed, and the do-while writes "0" for zero.
char* Decimal(char* out, std::uint32_t value) {
    char reversed[10];
    unsigned count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) *out++ = reversed[--count];
    return out;
}

// Unsigned negation: INT32_MIN has no positive int of its own.
char* SignedDecimal(char* out, std::int32_t value) {
    if (value >= 0) return Decimal(out, static_cast<std::uint32_t>(value));
    *out++ = '-';
    // For -5 the cast gives 4294967291, and 0u minus that is 5; INT32_MIN gives 2147483648.
    return Decimal(out, 0u - static_cast<std::uint32_t>(value));
}

char* Hexadecimal(char* out, std::uint32_t value) {
    out = Word(out, "0x");
    // Always eight digits, highest nibble first: 0x1A gives "0x0000001A".
    for (int shift = 28; shift >= 0; shift -= 4) *out++ = "0123456789ABCDEF"[(value >> shift) & 0xFu];
    return out;
}

// "<word> <set> 0x<token>"
char* PairLine(char* out, const char* word, std::int32_t setNumber, std::uint32_t token) {
    out = Word(out, word);
    *out++ = ' ';
    out = SignedDecimal(out, setNumber);
    *out++ = ' ';
    return Hexadecimal(out, token);
}

}  // namespace

unsigned FormatSeenLine(char* out, std::int32_t setNumber, std::uint32_t token) {
    char* end = PairLine(out, ObservedSeenWord, setNumber, token);
    *end++ = '\n';
    return static_cast<unsigned>(end - out);
}

unsigned FormatCallsLine(char* out, std::int32_t setNumber, std::uint32_t token, std::uint32_t calls) {
    char* end = PairLine(out, ObservedCallsWord, setNumber, token);
    *end++ = ' ';
    end = Decimal(end, calls);
    *end++ = '\n';
    return static_cast<unsigned>(end - out);
}

}  // namespace quorlinde
