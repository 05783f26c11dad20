/* A token computed at run time. */
#include "host_program.h"

int main(void) {
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, (DWORD)RunTime() * 3u);
    return buffer[0];
}
