/* LoadLibraryExW on a module name put together when the program runs, then GetProcAddress by
 * ordinal 1: the program names Quorlinde.dll nowhere in its bytes. */
#include "host_program.h"

int main(void) {
    /* "Quorlinde.dll", each character one more than it should be. */
    static const char shifted[] = "Rvpsmjoef/emm";
    WCHAR name[sizeof shifted];
    for (int i = 0; i < (int)sizeof shifted; ++i) name[i] = (WCHAR)(shifted[i] == 0 ? 0 : shifted[i] - 1);
    HMODULE library = LoadLibraryExW(name, NULL, 0);
    LoadStringsFunction load = (LoadStringsFunction)GetProcAddress(library, (LPCSTR)1);
    if (load != NULL) load(GetModuleHandleA(NULL), 1, buffer, 0x1000u);
    return buffer[0];
}
