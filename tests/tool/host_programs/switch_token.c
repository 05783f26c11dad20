/* A switch compiled to a jump table between the token's assignment and the call: the default
 * keeps one token, a case sets another. */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    for (int set = RunTime(); set < RunTime() + 8; ++set) {
        DWORD token = 0x1000u;
        switch (set & 7) {
        case 0: Sleep(0); break;
        case 1: SetLastError(1); break;
        case 2: GetTickCount(); break;
        case 3: token = 0x2000u; Sleep(0); break;
        case 4: GetCurrentThreadId(); break;
        case 5: GetCurrentProcessId(); break;
        case 6: SetLastError(6); break;
        default: break;
        }
        LoadStrings(self, set, buffer, token);
    }
    return buffer[0];
}
