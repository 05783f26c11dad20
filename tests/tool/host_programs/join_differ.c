/* Two paths that join before the call with different tokens: no single token. */
#include "host_program.h"

int main(void) {
    DWORD token = RunTime() > 3 ? 0x1000u : 0x2000u;
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, token);
    return buffer[0];
}
