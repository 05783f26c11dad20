/* An initialised global token changed by InterlockedCompareExchange. */
#include "host_program.h"

LONG configuredToken = 0x1000;

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, (DWORD)configuredToken);
    InterlockedCompareExchange(&configuredToken, 0x2000, 0x1000);
    LoadStrings(self, 2, buffer, (DWORD)configuredToken);
    return buffer[0];
}
