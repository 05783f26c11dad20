/* A local token whose address is passed to a function that stores another token in it. */
#include "host_program.h"

NOINLINE void ReadToken(DWORD* token) {
    if (RunTime() > 0) *token = 0x2000u;
}

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    DWORD token = 0x1000u;
    LoadStrings(self, 1, buffer, token);
    ReadToken(&token);
    LoadStrings(self, 2, buffer, token);
    return buffer[0];
}
