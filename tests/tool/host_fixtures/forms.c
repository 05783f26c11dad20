/* A host that passes its caller token in each way quorlinde host follows, and one it cannot
 * follow. Built with mingw-w64 at -O2 for x86 and x64 by host_test.sh. */
#include <windows.h>
#include <quorlinde.h>

DWORD configuredToken = 0x1234ABCE;  /* an initialised global */
static char buffer[256];
typedef void(WINAPI* LoadStringsFunction)(HMODULE, int, char*, DWORD);
LoadStringsFunction loadedAtRunTime;

__attribute__((noinline)) DWORD Computed(DWORD seed) { return seed * 3u; }

int main(int argc, char** argv)
{
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, 0x1234ABCEu);                 /* an immediate */
    LoadStrings(self, 2, buffer, configuredToken);             /* the global's value in the file */
    LoadStrings(self, 3, buffer, Computed((DWORD)argc));       /* not a constant */
    loadedAtRunTime = (LoadStringsFunction)GetProcAddress(LoadLibraryA("Quorlinde.dll"), "LoadStrings");
    loadedAtRunTime(self, 4, buffer, 0x1234ABCFu);             /* through GetProcAddress; low bit set */
    (void)argv;
    return buffer[0];
}
