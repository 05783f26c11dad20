/* What the table's host programs share: the token, a buffer, a value the compiler cannot
 * know (so that loops and branches stay in the code), and "noinline" for both compilers. */
#include <windows.h>
#include <quorlinde.h>

#define TOKEN 0x2468ACE0u

#ifdef _MSC_VER
#define NOINLINE __declspec(noinline)
#else
#define NOINLINE __attribute__((noinline))
#endif

typedef void(WINAPI* LoadStringsFunction)(HMODULE, int, char*, DWORD);

static char buffer[64];

/* Known only when the program runs. */
static int RunTime(void) { return lstrlenA(GetCommandLineA()); }
