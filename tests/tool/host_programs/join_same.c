/* Two paths that join before the call, each setting the same token after other work. */
#include "host_program.h"

NOINLINE DWORD Pick(int which) {
    DWORD token;
    if (which > 3) {
        token = TOKEN;
        Sleep(1);
    } else {
        token = TOKEN;
        Sleep(2);
    }
    LoadStrings(GetModuleHandleA(NULL), which, buffer, token);
    return token;
}

int main(void) {
    Pick(RunTime());
    return buffer[0];
}
