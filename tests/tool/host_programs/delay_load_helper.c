/* The linker's delay-load helper, for the clang-cl builds (no C runtime library provides it
 * here). The analysis reads the program; it never runs this. */
#include <windows.h>

void* WINAPI __delayLoadHelper2(const void* descriptor, void** slot) {
    (void)descriptor;
    return *slot;
}
