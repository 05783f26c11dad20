/* A wrapper taking the token as its fifth argument (on the stack on x64), called twice with
 * the same token. */
#include "host_program.h"

NOINLINE void Show5(int a, int b, int c, int d, DWORD token) {
    LoadStrings(GetModuleHandleA(NULL), a + b + c + d, buffer, token);
}

int main(void) {
    Show5(RunTime(), 1, 2, 3, TOKEN);
    Show5(RunTime(), 4, 5, 6, TOKEN);
    return buffer[0];
}
