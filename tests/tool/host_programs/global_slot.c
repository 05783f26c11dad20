/* An initialised global token changed through the pointer a function returns. */
#include "host_program.h"

DWORD configuredToken = 0x1000u;

NOINLINE DWORD* TokenSlot(void) { return &configuredToken; }

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, configuredToken);
    *TokenSlot() = 0x2000u;
    LoadStrings(self, 2, buffer, configuredToken);
    return buffer[0];
}
