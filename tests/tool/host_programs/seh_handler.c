/* A structured exception handler that sets the token (clang-cl's __try/__except): the handler
 * is reached only through the exception tables. */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    for (int set = RunTime(); set < RunTime() + 2; ++set) {
        DWORD token = 0x1000u;
        __try {
            if (set & 1) RaiseException(0xE0000001u, 0, 0, NULL);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            token = 0x2000u;
        }
        LoadStrings(self, set, buffer, token);
    }
    return buffer[0];
}
