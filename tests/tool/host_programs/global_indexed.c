/* An initialised global token changed by an indexed store whose index is known only when the
 * program runs. */
#include "host_program.h"

DWORD tokens[2] = {0x1000u, 0x1000u};

NOINLINE void SetToken(int index, DWORD token) { tokens[index] = token; }

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, tokens[0]);
    SetToken(RunTime() > 0 ? 0 : 1, 0x2000u);
    LoadStrings(self, 2, buffer, tokens[0]);
    return buffer[0];
}
