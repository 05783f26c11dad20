/* LoadStrings' address passed as a fifth argument (on the stack on x64) to a function that
 * calls it, beside a direct call with another token. */
#include "host_program.h"

NOINLINE void CallFifth(int a, int b, int c, int d, LoadStringsFunction load) {
    load(GetModuleHandleA(NULL), a + b + c + d, buffer, 0x2000u);
}

int main(void) {
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, 0x1000u);
    CallFifth(RunTime(), 1, 2, 3, LoadStrings);
    return buffer[0];
}
