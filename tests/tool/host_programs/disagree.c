/* Three calls that disagree, with a loop between them. */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, 0x1000u);
    for (int set = 2; set < RunTime(); ++set) LoadStrings(self, set, buffer, 0x1001u);
    LoadStrings(self, 3, buffer, 0x2000u);
    return buffer[0];
}
