/* A wrapper whose callers pass it different tokens. */
#include "host_program.h"

NOINLINE void Show(int set, DWORD token) { LoadStrings(GetModuleHandleA(NULL), set, buffer, token); }

int main(void) {
    Show(RunTime(), 0x1000u);
    Show(RunTime() + 1, 0x2000u);
    return buffer[0];
}
