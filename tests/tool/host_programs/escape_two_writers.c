/* One global function pointer that two functions write, one with LoadStrings and one with
 * another function; the call through it follows either. */
#include "host_program.h"

LoadStringsFunction current;

void WINAPI Quiet(HMODULE module, int set, char* into, DWORD token) {
    (void)module;
    (void)token;
    into[0] = (char)set;
}

NOINLINE void UseQuorlinde(void) { current = LoadStrings; }
NOINLINE void UseQuiet(void) { current = Quiet; }

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, 0x1000u);
    if (RunTime() > 0)
        UseQuorlinde();
    else
        UseQuiet();
    current(self, 2, buffer, 0x2000u);
    return buffer[0];
}
