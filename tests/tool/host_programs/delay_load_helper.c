/* The linker's delay-load helper, for the clang-cl builds (no C runtime library provides it
 * here): loads the DLL the descriptor names at the first call, finds the function its import
 * name table gives for this slot, and stores it in the slot, as the runtime's helper does. */
#include <windows.h>

/* The delay-load descriptor lld-link writes (all addresses are RVAs). */
typedef struct {
    DWORD attributes, dllName, moduleHandle, importAddressTable, importNameTable, boundTable, unloadTable,
        timeStamp;
} DelayLoadDescriptor;

extern IMAGE_DOS_HEADER __ImageBase;

/* Resolves slot, an entry of descriptor's import address table, and returns its function. */
void* WINAPI __delayLoadHelper2(const void* descriptor, void** slot) {
    const DelayLoadDescriptor* delay = (const DelayLoadDescriptor*)descriptor;
    char* base = (char*)&__ImageBase;
    HMODULE* module = (HMODULE*)(base + delay->moduleHandle);
    if (*module == NULL) *module = LoadLibraryA(base + delay->dllName);
    const IMAGE_THUNK_DATA* name =
        (const IMAGE_THUNK_DATA*)(base + delay->importNameTable) + (slot - (void**)(base + delay->importAddressTable));
    const char* procedure = IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)
                                ? MAKEINTRESOURCEA(IMAGE_ORDINAL(name->u1.Ordinal))
                                : (const char*)((const IMAGE_IMPORT_BY_NAME*)(base + name->u1.AddressOfData))->Name;
    *slot = (void*)GetProcAddress(*module, procedure);
    return *slot;
}
