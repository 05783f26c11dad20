/* A global record whose second member's address is passed to a function that steps back to
 * the record and stores another token in its first member. */
#include "host_program.h"

struct Record {
    DWORD token;
    DWORD other;
};

static struct Record record = {0x1000u, 0};

NOINLINE void Reset(DWORD* other) {
    struct Record* found = CONTAINING_RECORD(other, struct Record, other);
    if (RunTime() > 0) found->token = 0x2000u;
}

int main(void) {
    Reset(&record.other);
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, record.token);
    return buffer[0];
}
