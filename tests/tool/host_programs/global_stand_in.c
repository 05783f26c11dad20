/* A global function pointer that starts at a stand-in in the program and is replaced by
 * LoadStrings when the program runs; the call through it passes 0x2000, the stand-in's own
 * call of LoadStrings 0x1000. */
#include "host_program.h"

static void WINAPI StandIn(HMODULE module, int setNumber, char* text, DWORD token) {
    (void)token;
    LoadStrings(module, setNumber, text, 0x1000u);
}

static LoadStringsFunction load = StandIn;

int main(void) {
    if (RunTime() > 0) load = LoadStrings;
    load(GetModuleHandleA(NULL), 1, buffer, 0x2000u);
    return buffer[0];
}
