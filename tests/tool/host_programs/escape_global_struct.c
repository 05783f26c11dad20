/* LoadStrings' address kept in a global structure of operations and called through a pointer
 * to it, beside a direct call with another token. */
#include "host_program.h"

struct Operations {
    LoadStringsFunction load;
    int first;
};

struct Operations operations;
struct Operations* volatile current = &operations;

NOINLINE void Setup(void) { operations.load = LoadStrings; }

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    Setup();
    LoadStrings(self, 1, buffer, 0x1000u);
    current->load(self, 2, buffer, 0x2000u);
    return buffer[0];
}
