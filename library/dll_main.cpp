// The module entry point. The library has nothing to set up, nothing per thread and nothing
// to release, and no language runtime is linked whose start-up could fail: every
// notification is answered with success. An observing build writes its counts of calls
// when the process lets it go (observe_calls.h).
#include "library/platform.h"

#ifdef QUORLINDE_OBSERVING
#include "library/observe_calls.h"
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
#ifdef QUORLINDE_OBSERVING
    if (reason == DLL_PROCESS_DETACH) quorlinde::WriteObservedCounts();
#else
    (void)reason;
#endif
    return TRUE;
}
