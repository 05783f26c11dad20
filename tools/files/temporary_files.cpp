#include "tools/files/temporary_files.h"

#include <cstdio>
#include <random>
#include <set>
#include <utility>

namespace quorlinde {
namespace {

using Entry = std::pair<platform::Handle, std::string>;

// What every temporary name starts with.
constexpr std::string_view NamePrefix = ".quorlinde-";

// How many random names are tried before a taken name is reported: with 2^32 names, only a
// folder filled on purpose runs out.
constexpr int NameAttempts = 100;

// Changed only under an InterruptGuard, so the handler never sees it half-changed.
std::set<Entry>& LiveTemporaries() {
    static std::set<Entry> live;
    return live;
}

// The interrupt handler: async-signal-safe on POSIX, since it only reads the list.
void RemoveLiveTemporaries() {
    for (const Entry& entry : LiveTemporaries()) platform::RemoveRegistered(entry.first, entry.second);
}

std::uint32_t RandomNumber() {
    static std::mt19937 random{std::random_device{}()};
    return static_cast<std::uint32_t>(random());
}

// Calls `tryName` with fresh names of this process until one is Done, one Failed, or
// NameAttempts were taken. Writes the name to `leaf`, or empties it.
template <typename TryName>
bool TryUnusedNames(bool backup, std::string& leaf, TryName tryName) {
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        leaf = TemporaryName(platform::ProcessTag(), platform::CurrentProcess(), RandomNumber(), backup);
        const platform::Attempt result = tryName(leaf);
        if (result == platform::Attempt::Done) return true;
        if (result == platform::Attempt::Failed) break;
    }
    leaf.clear();
    return false;
}

}  // namespace

void RegisterTemporary(platform::Handle folder, const std::string& name) {
    platform::InterruptGuard guard;
    LiveTemporaries().emplace(folder, name);
}

void ForgetTemporary(platform::Handle folder, const std::string& name) {
    platform::InterruptGuard guard;
    LiveTemporaries().erase(Entry(folder, name));
}

void InstallInterruptHandlers() { platform::InstallInterruptHandler(RemoveLiveTemporaries); }

bool CreateTemporary(const platform::Folder& folder, const platform::Destination& destination, std::string& leaf,
                     platform::Handle& handle, std::string& reason) {
    return TryUnusedNames(false, leaf, [&](const std::string& name) {
        platform::InterruptGuard guard;  // registered before an interrupt could miss it
        const platform::Attempt result = platform::TryCreateExclusive(folder, destination, name, handle, reason);
        if (result == platform::Attempt::Done) RegisterTemporary(folder.handle, name);
        return result;
    });
}

void RemoveTemporary(const platform::Folder& folder, std::string& leaf) {
    if (leaf.empty()) return;
    platform::InterruptGuard guard;
    platform::RemoveEntry(folder, leaf);
    ForgetTemporary(folder.handle, leaf);
    leaf.clear();
}

bool KeepBackup(const platform::Folder& folder, const platform::Destination& destination, std::string& backupLeaf,
                std::string& reason) {
    return TryUnusedNames(true, backupLeaf, [&](const std::string& name) {
        return platform::TryLink(folder, destination, name, reason);
    });
}

void RemoveStaleTemporaries(const platform::Folder& folder) {
    const std::string_view tag = platform::ProcessTag();
    const std::uint64_t self = platform::CurrentProcess();
    for (const std::string& name : platform::EntriesStartingWith(folder, std::string(NamePrefix) + std::string(tag))) {
        const std::optional<std::uint64_t> creator = CreatorOfTemporary(name, tag);
        if (creator && *creator != self && platform::ProcessIsGone(*creator)) platform::RemoveEntry(folder, name);
    }
}

std::string TemporaryName(std::string_view tag, std::uint64_t process, std::uint32_t random, bool backup) {
    char name[64];
    std::snprintf(name, sizeof name, "%.*s%.*s%llu-%08x.%s", static_cast<int>(NamePrefix.size()), NamePrefix.data(),
                  static_cast<int>(tag.size()), tag.data(), static_cast<unsigned long long>(process),
                  static_cast<unsigned>(random), backup ? "old" : "tmp");
    return name;
}

std::optional<std::uint64_t> CreatorOfTemporary(std::string_view name, std::string_view tag) {
    if (name.substr(0, NamePrefix.size()) != NamePrefix) return std::nullopt;
    name.remove_prefix(NamePrefix.size());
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
