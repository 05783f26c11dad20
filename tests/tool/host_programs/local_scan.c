/* A pointer that scans a local array down from its last element, storing another token in
 * each, before the call reads the first. */
#include "host_program.h"

int main(void) {
    volatile DWORD tokens[4] = {0x1000u, 0x1000u, 0x1000u, 0x1000u};
    for (volatile DWORD* at = &tokens[3]; at >= tokens && RunTime() > 0; --at) *at = 0x2000u;
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, tokens[0]);
    return buffer[0];
}
