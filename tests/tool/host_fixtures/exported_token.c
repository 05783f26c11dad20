/* A host DLL that keeps its token in a global it exports: a program that loads it may write the
 * token there, so the value in the file is not the token its call passes. Built with mingw-w64
 * at -O2 for x64 by host_test.sh. */
#include <windows.h>
#include <quorlinde.h>

static char buffer[64];
__declspec(dllexport) DWORD hostToken = 0x1234ABCE;

__declspec(dllexport) void ShowText(void) { LoadStrings(GetModuleHandleA(NULL), 1, buffer, hostToken); }
