/* A C++ catch block that sets the token (g++): the handler is reached only by unwinding. */
#include "host_program.h"

NOINLINE void Check(int set) {
    if (set & 1) throw set;
}

int main() {
    HMODULE self = GetModuleHandleA(NULL);
    for (int set = RunTime(); set < RunTime() + 2; ++set) {
        DWORD token = 0x1000u;
        try {
            Check(set);
        } catch (int) {
            token = 0x2000u;
        }
        LoadStrings(self, set, buffer, token);
    }
    return buffer[0];
}
