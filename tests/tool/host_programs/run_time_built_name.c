/* GetProcAddress on Quorlinde.dll's handle with a name built in a local buffer at run time,
 * beside a use by the constant name with another token. */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL), library = LoadLibraryA("Quorlinde.dll");
    LoadStringsFunction load = (LoadStringsFunction)GetProcAddress(library, "LoadStrings");
    if (load != NULL) load(self, 1, buffer, 0x1000u);
    char name[16];
    lstrcpyA(name, "Load");
    lstrcatA(name, "Strings");
    load = (LoadStringsFunction)GetProcAddress(library, name);
    if (load != NULL) load(self, 2, buffer, 0x2000u);
    return buffer[0];
}
