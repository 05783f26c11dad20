/* Three calls in a loop through a function pointer variable holding LoadStrings' address,
 * which optimisers keep in a register (x86 gcc -O2 pads the loop's start). */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    LoadStringsFunction load = LoadStrings;
    for (int set = 1; set < RunTime(); ++set) {
        load(self, set, buffer, 0x1000u);
        load(self, set, buffer, 0x1001u);
        load(self, set, buffer, 0x2000u);
    }
    return buffer[0];
}
