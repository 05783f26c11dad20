/* The example host: shows every text of its own catalog, expanded by Quorlinde.dll.
 * It walks its RCDATA resources, so it needs no list of set numbers of its own, and prints
 * one line per text: "<set number><TAB><text>". texts.h, which quorlinde_add_texts writes
 * from the catalog, sizes the buffer: the longest text and one zero byte to end it.
 * QuorlindeLoadText (quorlinde.h) checks that a text fits, clears the buffer and calls
 * LoadStrings. */
#include <quorlinde.h>
#include <stdio.h>

#include "texts.h"

static BOOL CALLBACK ShowText(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR unused)
{
    static char text[QUORLINDE_LONGEST_TEXT + 1];
    int setNumber;
    (void)type;
    (void)unused;
    if (!IS_INTRESOURCE(name)) {
        return TRUE;
    }
    setNumber = (int)(ULONG_PTR)name - QUORLINDE_STRING_SET_BASE;
    if (QuorlindeLoadText(module, setNumber, text, sizeof text, QUORLINDE_CALLER_TOKEN) < 0) {
        fprintf(stderr, "greeter: text %d is missing or longer than texts.h says\n", setNumber);
        return TRUE;
    }
    printf("%d\t%s\n", setNumber, text);
    return TRUE;
}

int main(void)
{
    HMODULE self = GetModuleHandleA(NULL);
    if (!EnumResourceNamesA(self, RT_RCDATA, ShowText, 0)) {
        fprintf(stderr, "greeter: this program holds no texts\n");
        return 1;
    }
    return 0;
}
