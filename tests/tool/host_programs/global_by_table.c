/* An initialised global token that a function reached only through a table of function
 * pointers changes between two calls. */
#include "host_program.h"

DWORD configuredToken = 0x1000u;

NOINLINE void Prepare(void) { Sleep(0); }
NOINLINE void Configure(void) { configuredToken = 0x2000u; }

void (*steps[])(void) = {Prepare, Configure};

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, configuredToken);
    steps[RunTime() > 0]();
    LoadStrings(self, 2, buffer, configuredToken);
    return buffer[0];
}
