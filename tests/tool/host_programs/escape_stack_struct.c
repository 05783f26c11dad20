/* LoadStrings' address in a structure on the stack whose address is passed to a function that
 * calls it, beside a direct call with another token. */
#include "host_program.h"

struct Operations {
    LoadStringsFunction load;
    DWORD token;
};

NOINLINE void CallThrough(const struct Operations* operations) {
    operations->load(GetModuleHandleA(NULL), RunTime(), buffer, operations->token);
}

int main(void) {
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, 0x1000u);
    struct Operations operations = {LoadStrings, 0x2000u};
    CallThrough(&operations);
    return buffer[0];
}
