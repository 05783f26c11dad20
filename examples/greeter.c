/* The example host: shows every text of its own catalog, expanded by Quorlinde.dll.
 * It walks its RCDATA resources, so it needs no list of set numbers of its own, and prints
 * one line per text: "<set number><TAB><text>". texts.h, which quorlinde_add_texts writes
 * from the catalog, sizes the buffer: the longest text and one zero byte to end it.
 * QuorlindeLoadText (quorlinde.h) checks that a text fits, clears the buffer and calls
 * LoadStrings. A text it cannot show makes the program exit with status 1; a DLL that refuses
 * the caller token (it was built with another) stops it at once, since every call would be
 * refused alike. */
#include <quorlinde.h>
#include <stdio.h>

#include "texts.h"

static BOOL CALLBACK ShowText(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR failed)
{
    static char text[QUORLINDE_LONGEST_TEXT + 1];
    int setNumber;
    int length;
    (void)type;
    if (!IS_INTRESOURCE(name)) {
        return TRUE;
    }
    setNumber = (int)(ULONG_PTR)name - QUORLINDE_STRING_SET_BASE;
    length = QuorlindeLoadText(module, setNumber, text, sizeof text, QUORLINDE_CALLER_TOKEN);
    if (length == QUORLINDE_CALL_REFUSED) {
        fprintf(stderr,
                "greeter: Quorlinde.dll refused the caller token 0x%08lX for text %d (QuorlindeLoadText "
                "returned QUORLINDE_CALL_REFUSED): the DLL was built with another token\n",
                (unsigned long)QUORLINDE_CALLER_TOKEN, setNumber);
        *(BOOL *)failed = TRUE;
        return FALSE;
    }
    if (length < 0) {
        fprintf(stderr, "greeter: text %d is missing or longer than texts.h says\n", setNumber);
        *(BOOL *)failed = TRUE;
        return TRUE;
    }
    printf("%d\t%s\n", setNumber, text);
    return TRUE;
}

int main(void)
{
    BOOL failed = FALSE;
    if (!EnumResourceNamesA(GetModuleHandleA(NULL), RT_RCDATA, ShowText, (LONG_PTR)&failed) && !failed) {
        fprintf(stderr, "greeter: this program holds no texts\n");
        return 1;
    }
    return failed ? 1 : 0;
}
