/* A local changed between setjmp and longjmp: the call after setjmp's second return passes
 * the changed value. */
#include "host_program.h"
#include <setjmp.h>

static jmp_buf back;

NOINLINE void Leave(void) { longjmp(back, 1); }

int main(void) {
    volatile DWORD token = 0x1000u;
    if (setjmp(back) == 0) {
        token = 0x2000u;
        Leave();
    }
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, token);
    return buffer[0];
}
