/* LoadStrings by name from LoadLibraryA's handle. */
#include "host_program.h"

int main(void) {
    LoadStringsFunction load = (LoadStringsFunction)GetProcAddress(LoadLibraryA("Quorlinde.dll"), "LoadStrings");
    if (load != NULL) load(GetModuleHandleA(NULL), RunTime(), buffer, TOKEN);
    return buffer[0];
}
