/* An initialised global token that a constructor changes before main: gcc's constructor
 * attribute, or for clang-cl (no C runtime here) an entry in .CRT$XCU that main runs as the
 * runtime's start-up would, between the .CRT$XCA and .CRT$XCZ markers. */
#include "host_program.h"

DWORD configuredToken = 0x1000u;

#ifdef _MSC_VER
typedef void (*Initializer)(void);
static void Configure(void);
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCU", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) const Initializer initializersBegin = NULL;
__declspec(allocate(".CRT$XCU")) const Initializer configureEntry = Configure;
__declspec(allocate(".CRT$XCZ")) const Initializer initializersEnd = NULL;
#else
__attribute__((constructor))
#endif
static void Configure(void) {
    if (RunTime() > 0) configuredToken = 0x2000u;
}

int main(void) {
#ifdef _MSC_VER
    const Initializer* volatile first = &initializersBegin;
    const Initializer* volatile last = &initializersEnd;
    for (const Initializer* entry = first; entry < last; ++entry)
        if (*entry != NULL) (*entry)();
#endif
    HMODULE self = GetModuleHandleA(NULL);
    LoadStrings(self, 1, buffer, 0x1000u);
    LoadStrings(self, 2, buffer, configuredToken);
    return buffer[0];
}
