// The module entry point. The library has nothing to set up, nothing per thread and nothing
// to release, and no language runtime is linked whose start-up could fail: every
// notification is answered with success.
#include "library/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
