/* "Quorlinde.dll." with its trailing dot is Quorlinde.dll to the Windows loader. */
#include "host_program.h"

int main(void) {
    LoadStringsFunction load = (LoadStringsFunction)GetProcAddress(LoadLibraryA("Quorlinde.dll."), "LoadStrings");
    if (load != NULL) load(GetModuleHandleA(NULL), RunTime(), buffer, TOKEN);
    return buffer[0];
}
