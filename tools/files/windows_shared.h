// What the Windows platform files (file_platform_windows.cpp, process_platform_windows.cpp)
// share: UTF-8 above them and UTF-16 below, the system's words for an error code, and a
// platform::Handle (a std::intptr_t, named here without file_platform.h, which these files
// implement) as the HANDLE it holds.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

namespace quorlinde::platform {

// `utf8` as UTF-16; empty for empty.
std::wstring Wide(const std::string& utf8);

// `wide` as UTF-8; empty for empty.
std::string Narrow(const std::wstring& wide);

// The system's message for the error `code`, without its closing full stop and line break;
// "error NNN" when the system has none.
std::string SystemMessage(DWORD code);

inline HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace quorlinde::platform
