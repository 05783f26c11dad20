/* A helper whose call of LoadStrings is its last act: optimisers make it a jump. */
#include "host_program.h"

NOINLINE void Show(HMODULE module, int set, char* into) { LoadStrings(module, set, into, TOKEN); }

int main(void) {
    Show(GetModuleHandleA(NULL), RunTime(), buffer);
    return buffer[0];
}
