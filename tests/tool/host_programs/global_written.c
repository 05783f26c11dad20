/* An initialised global that the program's own code writes before the call. */
#include "host_program.h"

DWORD configuredToken = TOKEN;

NOINLINE void Configure(void) { configuredToken = 0x13572468u; }

int main(void) {
    Configure();
    LoadStrings(GetModuleHandleA(NULL), RunTime(), buffer, configuredToken);
    return buffer[0];
}
