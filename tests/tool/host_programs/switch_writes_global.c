/* A switch whose cases write the global token that the call after it passes. */
#include "host_program.h"

static DWORD token = 0x1000u;

int main(void) {
    switch (RunTime() % 6) {
        case 0: token = 0x2000u; break;
        case 1: token = 0x3000u; break;
        case 2: token = 0x4000u; break;
        case 3: token = 0x5000u; break;
        case 4: token = 0x6000u; break;
        default: token = 0x7000u; break;
    }
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, token);
    return buffer[0];
}
