/* QuorlindeLoadText from quorlinde.h, compiled as C and linked through the import library,
 * in a real 64-bit Windows process under Wine, on the same resources as the Wine host: a
 * text and its length, a buffer reused for a shorter text after a longer one (no tail of the
 * earlier text stays), the smallest buffer (the text and its zero) and one byte less
 * (refused, buffer as it was), missing, empty, other-type and out-of-range texts (below and above,
 * each wrapping to an identifier that holds a text), nothing past bufferSize, and a refused token
 * told apart from an empty text (QUORLINDE_CALL_REFUSED), and the lengths of texts of every kind
 * (long runs of each fragment length among them) as summed one byte at a time.
 * Prints one line per check; "FAIL:" marks a failure. */
#include <stdio.h>
#include <string.h>

#include "include/quorlinde.h"

static int failures = 0;

static void Expect(int condition, const char *what)
{
    printf("%s: %s\n", condition ? "ok" : "FAIL", what);
    if (!condition) ++failures;
}

/* Each text of sets first..last: its length is the sum of its bytes' fragment lengths, read
 * from the resource here one byte at a time, and the text ends there with a zero. */
static void CheckLengths(HMODULE module, int first, int last, const char *what)
{
    static char buffer[QUORLINDE_BUFFER_SIZE(8192)];
    int wrong = 0;
    int set;
    for (set = first; set <= last; ++set) {
        HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(set + QUORLINDE_STRING_SET_BASE), MAKEINTRESOURCEA(10));
        const unsigned char *encoded = (const unsigned char *)LockResource(LoadResource(module, found));
        DWORD size = SizeofResource(module, found);
        DWORD expected = 0;
        DWORD i;
        int length;
        for (i = 0; i < size; ++i) expected += QUORLINDE_FRAGMENT_LENGTH(encoded[i]);
        memset(buffer, 'x', sizeof buffer);
        length = QuorlindeLoadText(module, set, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN);
        if (length != (int)expected || strlen(buffer) != expected) {
            printf("set %d (%lu bytes): %d characters, %lu expected\n", set, (unsigned long)size, length,
                   (unsigned long)expected);
            ++wrong;
        }
    }
    Expect(wrong == 0, what);
}

/* Texts that are not there, or that a set number outside the bounds would wrap to, are
 * missing. */
static void CheckMissingTexts(HMODULE self)
{
    char buffer[QUORLINDE_BUFFER_SIZE(256)];
    Expect(QuorlindeLoadText(self, 99, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN) == QUORLINDE_TEXT_MISSING,
           "a set number without a resource is missing");
    Expect(QuorlindeLoadText(self, 5, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN) == QUORLINDE_TEXT_MISSING,
           "an empty resource is missing");
    Expect(QuorlindeLoadText(self, 7, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN) == QUORLINDE_TEXT_MISSING,
           "a resource of another type is missing");
    Expect(QuorlindeLoadText(self, QUORLINDE_HIGHEST_SET_NUMBER, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN) == 7,
           "the highest set number is a text (resource 65535)");
    /* Both bounds: a set number outside them would reach resource 65535 through a 16-bit
       identifier that wraps around. */
    Expect(QuorlindeLoadText(self, QUORLINDE_LOWEST_SET_NUMBER - 2, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN) ==
               QUORLINDE_TEXT_MISSING,
           "set number -2001, which wraps to resource 65535, is missing");
    Expect(QuorlindeLoadText(self, QUORLINDE_HIGHEST_SET_NUMBER + 65536, buffer, sizeof buffer,
                             QUORLINDE_CALLER_TOKEN) == QUORLINDE_TEXT_MISSING,
           "set number 63535 + 65536, which wraps to resource 65535, is missing");
}

int main(void)
{
    HMODULE self = GetModuleHandleA(NULL);
    char buffer[QUORLINDE_BUFFER_SIZE(256)];
    char exact[8]; /* "Testing" and its terminating zero */
    int length;

    memset(buffer, 'x', sizeof buffer);
    length = QuorlindeLoadText(self, 6, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN);
    Expect(length == 550 && strlen(buffer) == 550, "set 6: every byte value, 550 characters");
    length = QuorlindeLoadText(self, 1, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN);
    Expect(length == 7 && strcmp(buffer, "Testing") == 0, "set 1 after set 6 in one buffer: Testing, and no tail");

    memset(exact, 'x', sizeof exact);
    Expect(QuorlindeLoadText(self, 1, exact, sizeof exact, QUORLINDE_CALLER_TOKEN) == 7 &&
               strcmp(exact, "Testing") == 0,
           "a buffer of the text's length and one byte holds it");
    memset(exact, 'x', sizeof exact);
    Expect(QuorlindeLoadText(self, 1, exact, sizeof exact - 1, QUORLINDE_CALLER_TOKEN) == QUORLINDE_BUFFER_TOO_SMALL &&
               exact[0] == 'x',
           "one byte less is refused, and the buffer is left as it was");
    Expect(QuorlindeLoadText(self, 1, NULL, 0, QUORLINDE_CALLER_TOKEN) == QUORLINDE_BUFFER_TOO_SMALL,
           "no buffer is refused");

    CheckMissingTexts(self);

    memset(buffer, 'x', sizeof buffer);
    Expect(QuorlindeLoadText(self, 1, buffer, 8, QUORLINDE_CALLER_TOKEN) == 7 && strcmp(buffer, "Testing") == 0 &&
               buffer[8] == 'x',
           "nothing is written past bufferSize");

    memset(buffer, 'x', sizeof buffer);
    Expect(QuorlindeLoadText(self, 1, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN + 2) == QUORLINDE_CALL_REFUSED &&
               buffer[0] == 0,
           "a refused token is told apart, and the buffer holds an empty text, not its old one");
    Expect(QuorlindeLoadText(self, 1, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN + 1) == 7,
           "the token's odd twin is accepted");
    Expect(QuorlindeLoadText(self, 4, buffer, sizeof buffer, QUORLINDE_CALLER_TOKEN + 2) == 0 && buffer[0] == 0,
           "a text of no characters cannot tell a refusal: it is empty either way");

    CheckLengths(self, 1000, 1063, "pseudo-random texts of 1 to 2000 bytes");
    CheckLengths(self, 1100, 1199, "texts of 1 to 100 bytes at the lengths' edges");
    CheckLengths(self, 1200, 1200, "1,500 empty fragments and two characters");
    CheckLengths(self, 1300, 1375, "long runs of each fragment length, around the count's rounds and lanes");

    printf("%d failed\n", failures);
    return failures != 0;
}
