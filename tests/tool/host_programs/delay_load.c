/* Linked to load Quorlinde.dll at its first call (delay-load). */
#include "host_program.h"

int main(void) {
    LoadStrings(GetModuleHandleA(NULL), RunTime(), buffer, TOKEN);
    return buffer[0];
}
