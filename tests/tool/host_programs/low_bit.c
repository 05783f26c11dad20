/* Two calls whose tokens differ only in the bit LoadStrings ignores. */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, RunTime(), buffer, TOKEN);
    LoadStrings(self, RunTime() + 1, buffer, TOKEN | 1u);
    return buffer[0];
}
