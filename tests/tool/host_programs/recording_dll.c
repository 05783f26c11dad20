/* A stand-in Quorlinde.dll for the host table's runs under Wine: LoadStrings records each call
 * and does nothing else (the buffer is left alone). Every call appends one line to the file that
 * QUORLINDE_RECORD names:
 *     <token> <return address's RVA> <exe|other>
 * in hexadecimal, "exe" when the return address lies in the program's own image. The call
 * instruction ends where the return address points. Built with mingw-w64 without a C runtime.
 *
 * Built with -DFORWARD_TO_LOADSTRINGW (and -luser32), LoadStrings records the call and then
 * returns user32's LoadStringW on the same four arguments: the stand-in for Wine's programs
 * whose LoadStringW import was renamed to LoadStrings (scripts/wine-ground-truth), so that
 * they behave as before. */
#include <windows.h>

/* Writes value as 0x and eight hexadecimal digits at out; returns the end. */
static char* Hex(char* out, DWORD value) {
    *out++ = '0';
    *out++ = 'x';
    for (int shift = 28; shift >= 0; shift -= 4) *out++ = "0123456789ABCDEF"[(value >> shift) & 15];
    return out;
}

/* The entry point: nothing to set up. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

/* Appends the line for one call: its token and its return address, relative to the module
 * that address lies in. */
static void Record(DWORD callerToken, const char* returnAddress) {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("QUORLINDE_RECORD", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    HMODULE caller = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            returnAddress, &caller))
        caller = NULL;
    DWORD rva = (DWORD)(returnAddress - (const char*)caller);
    char line[40];
    char* end = Hex(line, callerToken);
    *end++ = ' ';
    end = Hex(end, rva);
    const char* where = caller != NULL && caller == GetModuleHandleA(NULL) ? " exe\n" : " other\n";
    while (*where) *end++ = *where++;
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(file, line, (DWORD)(end - line), &written, NULL);
    CloseHandle(file);
}

#ifdef FORWARD_TO_LOADSTRINGW
/* Records the call, then answers as LoadStringW would: the caller was written for it, and the
 * token is its buffer length. The recording's own calls leave a last error that LoadStringW
 * then sets anew. */
__attribute__((noinline)) int WINAPI LoadStrings(HMODULE module, int setNumber, char* buffer, DWORD callerToken) {
    Record(callerToken, (const char*)__builtin_return_address(0));
    return LoadStringW(module, (UINT)setNumber, (LPWSTR)buffer, (int)callerToken);
}
#else
/* Records the token and the caller's return address. */
__attribute__((noinline)) void WINAPI LoadStrings(HMODULE module, int setNumber, char* buffer, DWORD callerToken) {
    (void)module;
    (void)setNumber;
    (void)buffer;
    Record(callerToken, (const char*)__builtin_return_address(0));
}
#endif
