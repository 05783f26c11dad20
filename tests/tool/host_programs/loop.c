/* Prints its texts in a loop: the import's address is kept in a register across the calls. */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    for (int set = 1; set < RunTime(); ++set) LoadStrings(self, set, buffer, TOKEN);
    return buffer[0];
}
