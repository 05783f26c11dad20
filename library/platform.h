// The four resource functions of the platform, and the types they use.
//
// On Windows they come from <windows.h> and KERNEL32. Elsewhere the same names are declared
// here with the same shapes, so that LoadStrings compiles unchanged; whoever links it on such
// a build (the unit tests, the benchmarks) defines the four functions.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <cstdint>

#define WINAPI

typedef struct HINSTANCE__* HMODULE;
typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;
typedef std::uint32_t DWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef std::uintptr_t ULONG_PTR;
typedef std::uint16_t WORD;

// An integer resource name or type travels as a pointer whose value is below 0x10000.
#define MAKEINTRESOURCEA(identifier) ((LPSTR)((ULONG_PTR)((WORD)(identifier))))
#define RT_RCDATA MAKEINTRESOURCEA(10)

extern "C" {
HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
void* WINAPI LockResource(HGLOBAL loaded);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
}

#endif
