/* GetProcAddress on Quorlinde.dll's handle with a name that is a parameter, beside a use by
 * the constant name with another token. */
#include "host_program.h"

NOINLINE LoadStringsFunction Find(HMODULE library, const char* name) {
    return (LoadStringsFunction)GetProcAddress(library, name);
}

int main(void) {
    HMODULE self = GetModuleHandleA(NULL), library = LoadLibraryA("Quorlinde.dll");
    LoadStringsFunction load = (LoadStringsFunction)GetProcAddress(library, "LoadStrings");
    if (load != NULL) load(self, 1, buffer, 0x1000u);
    load = Find(library, "LoadStrings");
    if (load != NULL) load(self, 2, buffer, 0x2000u);
    return buffer[0];
}
