/* A record on the stack whose second member's address is passed to a function that steps back
 * to the record and stores another token in its first member. */
#include "host_program.h"

struct Record {
    DWORD token;
    DWORD other;
};

NOINLINE void Reset(DWORD* other) {
    struct Record* record = CONTAINING_RECORD(other, struct Record, other);
    if (RunTime() > 0) record->token = 0x2000u;
}

int main(void) {
    struct Record record = {0x1000u, 0};
    Reset(&record.other);
    LoadStrings(GetModuleHandleA(NULL), 1, buffer, record.token);
    return buffer[0];
}
