/* Another DLL's LoadStrings: not a use of Quorlinde.dll. */
#include "host_program.h"

int main(void) {
    LoadStringsFunction load = (LoadStringsFunction)GetProcAddress(LoadLibraryA("Other.dll"), "LoadStrings");
    if (load != NULL) load(GetModuleHandleA(NULL), RunTime(), buffer, 0x1000u);
    return buffer[0];
}
