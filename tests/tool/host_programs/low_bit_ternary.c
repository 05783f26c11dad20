/* Two tokens that differ only in the bit LoadStrings ignores, chosen by a condition. */
#include "host_program.h"

int main(void) {
    DWORD token = RunTime() > 3 ? TOKEN : TOKEN | 1u;
    LoadStrings(GetModuleHandleA(NULL), RunTime(), buffer, token);
    return buffer[0];
}
