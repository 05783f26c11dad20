/* LoadStrings as ordinal 1 from LoadLibraryExW's handle, the name in other letters. */
#include "host_program.h"

int main(void) {
    LoadStringsFunction load =
        (LoadStringsFunction)GetProcAddress(LoadLibraryExW(L"QUORLINDE", NULL, 0), MAKEINTRESOURCEA(1));
    if (load != NULL) load(GetModuleHandleA(NULL), RunTime(), buffer, TOKEN);
    return buffer[0];
}
