/* The example host: shows every text of its own catalog, expanded by Quorlinde.dll.
 * It walks its RCDATA resources, so it needs no list of set numbers of its own, and prints
 * one line per text: "<set number><TAB><text>". Each buffer is sized from its resource:
 * QUORLINDE_BUFFER_SIZE gives room for the longest text a resource of that size can hold,
 * and one zero byte more to end it. */
#include <quorlinde.h>
#include <stdio.h>
#include <stdlib.h>

static BOOL CALLBACK ShowText(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR failed)
{
    HRSRC resource;
    char *text;
    int setNumber;
    (void)type;
    if (!IS_INTRESOURCE(name)) {
        return TRUE;
    }
    resource = FindResourceA(module, name, RT_RCDATA);
    if (resource == NULL) {
        return TRUE;
    }
    setNumber = (int)(ULONG_PTR)name - QUORLINDE_STRING_SET_BASE;
    text = calloc(QUORLINDE_BUFFER_SIZE((size_t)SizeofResource(module, resource)), 1); /* zeros: the DLL writes no terminator */
    if (text == NULL) {
        fprintf(stderr, "greeter: no memory for text %d\n", setNumber);
        *(int *)failed = 1;
        return FALSE;
    }
    LoadStrings(module, setNumber, text, QUORLINDE_CALLER_TOKEN);
    printf("%d\t%s\n", setNumber, text);
    free(text);
    return TRUE;
}

int main(void)
{
    HMODULE self = GetModuleHandleA(NULL);
    int failed = 0;
    if (!EnumResourceNamesA(self, RT_RCDATA, ShowText, (LONG_PTR)&failed) && !failed) {
        fprintf(stderr, "greeter: this program holds no texts\n");
        return 1;
    }
    return failed;
}
