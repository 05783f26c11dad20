/* A local array written at an index the program computes as level + 1, with level -1 when it
 * runs: the store lands on the element the call reads. */
#include "host_program.h"

int main(void) {
    volatile DWORD tokens[4] = {0x1000u, 0x1000u, 0x1000u, 0x1000u};
    int level = RunTime() > 0 ? -1 : 2;
    tokens[level + 1] = 0x2000u;
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, tokens[0]);
    return buffer[0];
}
