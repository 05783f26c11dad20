/* A host built the MSVC way (clang-cl, llvm-rc, llvm-cvtres and lld-link standing in for cl,
 * rc, cvtres and link), with no C runtime: quorlinde.h, the shipped Quorlinde.lib, and
 * resources and texts.h from `quorlinde rc`. It prints "<set number><TAB><text>" for each
 * RCDATA resource of its own, with buffers sized by texts.h, and exits 0. */
#include <windows.h>

#include <quorlinde.h>

#include "texts.h"

static char text[QUORLINDE_LONGEST_TEXT + 1];

static void Write(HANDLE out, const char *bytes, DWORD length)
{
    DWORD written;
    WriteFile(out, bytes, length, &written, NULL);
}

static DWORD FormatNumber(int value, char *digits)
{
    char reversed[12];
    DWORD count = 0, length = 0;
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    do {
        reversed[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[length++] = '-';
    while (count > 0) digits[length++] = reversed[--count];
    return length;
}

static BOOL CALLBACK ShowText(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR output)
{
    char digits[12];
    unsigned length, i;
    int setNumber;
    (void)type;
    if (!IS_INTRESOURCE(name)) return TRUE;
    setNumber = (int)(ULONG_PTR)name - QUORLINDE_STRING_SET_BASE;
    length = QuorlindeTextLength(setNumber);
    for (i = 0; i < sizeof text; ++i) text[i] = 0;
    LoadStrings(module, setNumber, text, QUORLINDE_CALLER_TOKEN);
    Write((HANDLE)output, digits, FormatNumber(setNumber, digits));
    Write((HANDLE)output, "\t", 1);
    Write((HANDLE)output, text, length);
    Write((HANDLE)output, "\n", 1);
    return TRUE;
}

void __cdecl HostMain(void)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    BOOL found = EnumResourceNamesA(GetModuleHandleA(NULL), RT_RCDATA, ShowText, (LONG_PTR)output);
    ExitProcess(found ? 0 : 1);
}
