/* A switch compiled to a jump table whose every case keeps the one token: followed through
 * its table, the call passes that token; not followed, nothing can be said. */
#include "host_program.h"

int main(void) {
    HMODULE self = GetModuleHandleA(NULL);
    for (int set = RunTime(); set < RunTime() + 8; ++set) {
        DWORD token = TOKEN;
        switch (set & 7) {
        case 0: Sleep(0); break;
        case 1: SetLastError(1); break;
        case 2: GetTickCount(); break;
        case 3: token = TOKEN | 1u; Sleep(0); break;
        case 4: GetCurrentThreadId(); break;
        case 5: GetCurrentProcessId(); break;
        case 6: SetLastError(6); break;
        default: break;
        }
        LoadStrings(self, set, buffer, token);
    }
    return buffer[0];
}
