/* A wrapper that passes its parameter on as the token, called directly with one token and,
 * with another, through its address passed to a function that calls it. */
#include "host_program.h"

typedef void (*ShowFunction)(int set, DWORD token);

NOINLINE void Show(int set, DWORD token) { LoadStrings(GetModuleHandleA(NULL), set, buffer, token); }

NOINLINE void Apply(ShowFunction show, DWORD token) { show(RunTime(), token); }

int main(void) {
    Show(RunTime(), 0x1000u);
    Apply(Show, 0x2000u);
    return buffer[0];
}
