/* A wrapper that passes its own parameter on as the token; its callers state it. */
#include "host_program.h"

NOINLINE void Show(int set, DWORD token) { LoadStrings(GetModuleHandleA(NULL), set, buffer, token); }

int main(void) {
    Show(RunTime(), TOKEN);
    Show(RunTime() + 1, TOKEN | 1u);
    return buffer[0];
}
