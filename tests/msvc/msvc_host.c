/* A host built the MSVC way (clang-cl, llvm-rc, llvm-cvtres and lld-link standing in for cl,
 * rc, cvtres and link), with no C runtime: quorlinde.h, the shipped Quorlinde.lib, and
 * resources and texts.h from `quorlinde rc`. It prints "<set number><TAB><text>" for each
 * RCDATA resource of its own, with buffers sized by texts.h, and exits 0; a DLL that refuses
 * its caller token (a text of one character or more left the buffer's first byte zero) makes
 * it say so and exit 1, not print empty texts. */
#include <windows.h>

#include <quorlinde.h>

#include "texts.h"

static char text[QUORLINDE_LONGEST_TEXT + 1];

#define SPELLED(value) #value
#define SPELLED_VALUE(value) SPELLED(value)
static const char refused[] = "msvc_host: Quorlinde.dll refused the caller token "
    SPELLED_VALUE(QUORLINDE_CALLER_TOKEN) " (LoadStrings left the buffer empty): the DLL was built with another token\n";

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

/* Out of line: where the length also steers the refusal check, the compiler turns the
 * header's switch into a jump table in the function that calls LoadStrings, and quorlinde host
 * cannot follow that function's indirect jump to the call's token. */
static __declspec(noinline) unsigned TextLength(int setNumber)
{
    return QuorlindeTextLength(setNumber);
}

static BOOL CALLBACK ShowText(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR output)
{
    char digits[12];
    unsigned length, i;
    int setNumber;
    (void)type;
    if (!IS_INTRESOURCE(name)) return TRUE;
    setNumber = (int)(ULONG_PTR)name - QUORLINDE_STRING_SET_BASE;
    length = TextLength(setNumber);
    for (i = 0; i < sizeof text; ++i) text[i] = 0;
    LoadStrings(module, setNumber, text, QUORLINDE_CALLER_TOKEN);
    if (length != 0 && text[0] == 0) {
        Write(GetStdHandle(STD_ERROR_HANDLE), refused, sizeof refused - 1);
        ExitProcess(1);
    }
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
