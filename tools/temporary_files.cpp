#include "tools/temporary_files.h"

#include <cstdio>
#include <set>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <csignal>
#endif

namespace quorlinde {
namespace {

using Entry = std::pair<platform::Handle, std::string>;

// Changed only under an InterruptGuard, so the handler never sees it half-changed.
std::set<Entry>& LiveTemporaries() {
    static std::set<Entry> live;
    return live;
}

void RemoveLiveTemporaries() {
    for (const Entry& entry : LiveTemporaries()) platform::RemoveRegistered(entry.first, entry.second);
}

#ifdef _WIN32

// Runs on a thread of its own; the guard's lock keeps the list still meanwhile.
BOOL WINAPI OnConsoleInterrupt(DWORD) {
    platform::InterruptGuard guard;
    RemoveLiveTemporaries();
    LiveTemporaries().clear();
    return FALSE;  // and let the next handler (the default one) end the process
}

#else

constexpr int Interrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[sizeof Interrupts / sizeof Interrupts[0]];

extern "C" void OnInterrupt(int signal) {
    RemoveLiveTemporaries();
    // Back to what was there before, then the signal again: it arrives once this handler
    // returns (it is blocked until then) and ends the process as it would have.
    for (std::size_t i = 0; i < sizeof Interrupts / sizeof Interrupts[0]; ++i) {
        if (Interrupts[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    }
    raise(signal);
}

#endif

}  // namespace

void RegisterTemporary(platform::Handle folder, const std::string& name) {
    platform::InterruptGuard guard;
    LiveTemporaries().emplace(folder, name);
}

void ForgetTemporary(platform::Handle folder, const std::string& name) {
    platform::InterruptGuard guard;
    LiveTemporaries().erase(Entry(folder, name));
}

void InstallInterruptHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int interrupt : Interrupts) sigaddset(&action.sa_mask, interrupt);
    for (std::size_t i = 0; i < sizeof Interrupts / sizeof Interrupts[0]; ++i) {
        sigaction(Interrupts[i], nullptr, &previousActions[i]);
        // nohup and background jobs start the tool with a signal ignored: it stays ignored.
        if (previousActions[i].sa_handler == SIG_IGN) continue;
        sigaction(Interrupts[i], &action, nullptr);
    }
#endif
}

std::string TemporaryName(std::string_view tag, std::uint64_t process, std::uint32_t random, bool backup) {
    char name[64];
    std::snprintf(name, sizeof name, ".quorlinde-%.*s%llu-%08x.%s", static_cast<int>(tag.size()), tag.data(),
                  static_cast<unsigned long long>(process), static_cast<unsigned>(random), backup ? "old" : "tmp");
    return name;
}

std::optional<std::uint64_t> CreatorOfTemporary(std::string_view name, std::string_view tag) {
    const std::string_view prefix = ".quorlinde-";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    if (name.substr(0, tag.size()) != tag) return std::nullopt;
    name.remove_prefix(tag.size());
    std::uint64_t process = 0;
    std::size_t digits = 0;
    while (digits < name.size() && digits < 19 && name[digits] >= '0' && name[digits] <= '9') {
        process = process * 10 + static_cast<std::uint64_t>(name[digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    name.remove_prefix(digits);
    // "-" then eight lower-case hex digits, then ".tmp" or ".old", and nothing else.
    if (name.size() != 1 + 8 + 4 || name[0] != '-') return std::nullopt;
    for (std::size_t i = 1; i <= 8; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    const std::string_view suffix = name.substr(9);
    if (suffix != ".tmp" && suffix != ".old") return std::nullopt;
    return process;
}

}  // namespace quorlinde
