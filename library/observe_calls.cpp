#include "library/observe_calls.h"

#include "library/observed_format.h"
#include "library/observed_lines.h"

namespace quorlinde {
namespace {

// A slot's life: Empty, then Claimed by the one thread that won it while it writes the pair,
// then Ready for good. Only Ready slots are compared or counted.
enum : LONG { EmptySlot = 0, ClaimedSlot = 1, ReadySlot = 2 };

struct PairSlot {
    LONG state;
    std::int32_t setNumber;
    std::uint32_t token;
    std::uint32_t calls;
};

struct PairTable {
    PairSlot slots[ObservedPairCapacity];
    LONG fullNoted;  // whether table-full was appended
    LONG appending;  // whether a thread is appending a line now
};

// The one piece of state a Quorlinde.dll may keep, and only in this build: an owner's
// diagnostic that wrote a line on every call would flood the file and slow the program, so
// the pairs already recorded are remembered, with their counts. A fixed table (no heap), in
// a section of its own, whose presence also tells the tool that this is an observing build.
PairTable Observed __attribute__((section(QUORLINDE_OBSERVED_SECTION)));

// Room on the stack for the program's path: a longer one is not observed (a frame of 4 KiB
// or more would need the C runtime's stack probe).
constexpr DWORD PathCapacity = 1024;
constexpr wchar_t FileName[] = L"" QUORLINDE_OBSERVED_FILE_NAME;

struct ObservedFile {
    HANDLE handle;
    ULONGLONG size;
};

// Appends `line` (`length` bytes, at least those of file-full and its line end), unless the
// file has reached its cap. A line that would reach the cap is replaced by file-full, padded
// with spaces to the same length: the file then holds the cap or more, so that its size
// alone tells every later append, in any process, that it is full.
void Append(ObservedFile& file, const char* line, DWORD length) {
    if (file.size >= ObservedFileCap) return;
    char full[ObservedLineCapacity];
    if (file.size + length >= ObservedFileCap) {
        DWORD used = 0;
        for (const char* word = ObservedFileFullLine; *word != '\0'; ++word) full[used++] = *word;
        while (used + 1 < length && used + 1 < sizeof full) full[used++] = ' ';
        full[used++] = '\n';
        line = full;
        length = used;
    }
    DWORD written = 0;
    const bool wrote = WriteFile(file.handle, line, length, &written, nullptr) != FALSE && written == length;
    // A failed write ends the appending: nothing further is attempted on this handle.
    file.size = wrote ? file.size + written : ObservedFileCap;
}

// Opens the observed file beside the program for appending, made with its heading when
// missing; false when there is no such file to be had.
bool OpenObservedFile(ObservedFile& file) {
    wchar_t path[PathCapacity];
    const DWORD length = GetModuleFileNameW(nullptr, path, PathCapacity);
    if (length == 0 || length >= PathCapacity) return false;  // none, or cut short
    DWORD folderEnd = length;
    while (folderEnd != 0 && path[folderEnd - 1] != L'\\' && path[folderEnd - 1] != L'/') --folderEnd;
    if (folderEnd == 0 || folderEnd + sizeof FileName / sizeof FileName[0] > PathCapacity) return false;
    for (DWORD i = 0; i < sizeof FileName / sizeof FileName[0]; ++i) path[folderEnd + i] = FileName[i];
    file.handle = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.handle, &size) == FALSE || size.QuadPart < 0) {
        CloseHandle(file.handle);
        return false;
    }
    file.size = static_cast<ULONGLONG>(size.QuadPart);
    if (file.size == 0) Append(file, ObservedHeading, sizeof ObservedHeading - 1);
    return true;
}

// Appends one line to the observed file, keeping the thread's last-error value. The threads
// of a process append one at a time: appends through separate handles may race where the
// system does not make each one atomic (Wine gives an append the end it saw when it began),
// and a line would be lost. The wait is a spin: a line is written once per pair only.
void AppendLine(const char* line, DWORD length) {
    const DWORD lastError = GetLastError();
    while (__atomic_exchange_n(&Observed.appending, 1, __ATOMIC_ACQUIRE) != 0) YieldProcessor();
    ObservedFile file;
    if (OpenObservedFile(file)) {
        Append(file, line, length);
        CloseHandle(file.handle);
    }
    __atomic_store_n(&Observed.appending, 0, __ATOMIC_RELEASE);
    SetLastError(lastError);
}

// One more call; a count that has reached the largest value stays there.
void CountCall(std::uint32_t& calls) {
    std::uint32_t seen = __atomic_load_n(&calls, __ATOMIC_RELAXED);
    while (seen != 0xFFFFFFFFu &&
           !__atomic_compare_exchange_n(&calls, &seen, seen + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

}  // namespace

void ObserveCall(int setNumber, DWORD callerToken) {
    const auto set = static_cast<std::int32_t>(setNumber);
    const auto token = static_cast<std::uint32_t>(callerToken);
    for (PairSlot& slot : Observed.slots) {
        LONG state = __atomic_load_n(&slot.state, __ATOMIC_ACQUIRE);
        if (state == EmptySlot) {
            if (__atomic_compare_exchange_n(&slot.state, &state, ClaimedSlot, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_ACQUIRE)) {
                slot.setNumber = set;
                slot.token = token;
                slot.calls = 1;
                __atomic_store_n(&slot.state, ReadySlot, __ATOMIC_RELEASE);
                char line[ObservedLineCapacity];
                AppendLine(line, FormatSeenLine(line, set, token));
                return;
            }
        }
        if (state == ReadySlot && slot.setNumber == set && slot.token == token) {
            CountCall(slot.calls);
            return;
        }
        // A slot another thread is filling is passed over rather than waited for: its pair
        // may be this one, which then takes a second slot, and the reader adds both up.
    }
    if (__atomic_exchange_n(&Observed.fullNoted, 1, __ATOMIC_RELAXED) == 0) {
        char line[ObservedLineCapacity];
        DWORD length = 0;
        for (const char* word = ObservedTableFullLine; *word != '\0'; ++word) line[length++] = *word;
        line[length++] = '\n';
        AppendLine(line, length);
    }
}

void WriteObservedCounts() {
    // No turn is taken: when the process ends its other threads are gone, and one may have
    // been stopped while appending. A process that never called LoadStrings leaves no file.
    if (__atomic_load_n(&Observed.slots[0].state, __ATOMIC_ACQUIRE) != ReadySlot) return;
    const DWORD lastError = GetLastError();
    ObservedFile file;
    if (OpenObservedFile(file)) {
        for (PairSlot& slot : Observed.slots) {
            if (__atomic_load_n(&slot.state, __ATOMIC_ACQUIRE) != ReadySlot) continue;
            char line[ObservedLineCapacity];
            Append(file, line, FormatCallsLine(line, slot.setNumber, slot.token, __atomic_load_n(&slot.calls, __ATOMIC_RELAXED)));
        }
        CloseHandle(file.handle);
    }
    SetLastError(lastError);
}

}  // namespace quorlinde
