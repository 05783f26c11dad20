// The process-wide part of file_platform.h on Windows: standard streams, console interrupts
// and the lock of InterruptGuard, process numbers, the program's path, standard error and the
// command line as UTF-8.
#include "tools/files/file_platform.h"

#include "tools/files/windows_shared.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <vector>

namespace quorlinde::platform {
namespace {

std::recursive_mutex& InterruptLock() {
    static std::recursive_mutex lock;
    return lock;
}

// What InstallInterruptHandler was given.
void (*interruptAction)() = nullptr;

// Runs on a thread of its own; the guard's lock keeps the list of temporaries still meanwhile.
BOOL WINAPI OnConsoleInterrupt(DWORD) {
    InterruptGuard guard;
    interruptAction();
    return FALSE;  // and let the next handler (the default one) end the process
}

}  // namespace

Handle StandardInput() { return FromHandle(GetStdHandle(STD_INPUT_HANDLE)); }
Handle StandardOutput() { return FromHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

void PrepareProcess() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void InstallInterruptHandler(void (*onInterrupt)()) {
    interruptAction = onInterrupt;
    SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
}

std::string_view ProcessTag() { return "w"; }

std::uint64_t CurrentProcess() { return GetCurrentProcessId(); }

bool ProcessIsGone(std::uint64_t process) {
    if (process > 0xFFFFFFFFu) return false;
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

std::optional<std::string> ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        if (path.size() >= 32768) return std::nullopt;
        path.resize(path.size() * 2);
    }
}

void WriteToStandardError(std::string_view text) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Wide(std::string(text));
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The console handler runs on a thread of its own, so a lock does what blocking signals
// does on POSIX.
InterruptGuard::InterruptGuard() {
    const DWORD savedError = GetLastError();
    InterruptLock().lock();
    SetLastError(savedError);
}

InterruptGuard::~InterruptGuard() {
    const DWORD savedError = GetLastError();
    InterruptLock().unlock();
    SetLastError(savedError);
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Narrow(argv[i]));
    return arguments;
}

}  // namespace quorlinde::platform
