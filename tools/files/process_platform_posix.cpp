// The process-wide part of file_platform.h on POSIX systems: standard streams, interrupts and
// the signal mask of InterruptGuard, process numbers, the program's path and standard error.
#include "tools/files/file_platform.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace quorlinde::platform {
namespace {

// The interrupts that remove the live temporaries: handled, and blocked by InterruptGuard.
constexpr int Interrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t InterruptCount = sizeof Interrupts / sizeof Interrupts[0];

// What InstallInterruptHandler was given, and what each interrupt did before.
void (*interruptAction)() = nullptr;
struct sigaction previousActions[InterruptCount];

extern "C" void OnInterrupt(int signal) {
    interruptAction();
    // Back to what was there before, then the signal again: it arrives once this handler
    // returns (it is blocked until then) and ends the process as it would have.
    for (std::size_t i = 0; i < InterruptCount; ++i) {
        if (Interrupts[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    }
    raise(signal);
}

}  // namespace

Handle StandardInput() { return STDIN_FILENO; }
Handle StandardOutput() { return STDOUT_FILENO; }

void PrepareProcess() {
    // A reader that goes away is reported by write() as EPIPE, which the tool ends on quietly;
    // a file size limit (ulimit -f) as EFBIG, which fails the run like any write error.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void InstallInterruptHandler(void (*onInterrupt)()) {
    interruptAction = onInterrupt;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int interrupt : Interrupts) sigaddset(&action.sa_mask, interrupt);
    for (std::size_t i = 0; i < InterruptCount; ++i) {
        sigaction(Interrupts[i], nullptr, &previousActions[i]);
        // nohup and background jobs start the tool with a signal ignored: it stays ignored.
        if (previousActions[i].sa_handler == SIG_IGN) continue;
        sigaction(Interrupts[i], &action, nullptr);
    }
}

std::string_view ProcessTag() { return "p"; }

std::uint64_t CurrentProcess() { return static_cast<std::uint64_t>(getpid()); }

bool ProcessIsGone(std::uint64_t process) {
    if (process > static_cast<std::uint64_t>(INT32_MAX)) return false;
    // EPERM means the process exists under another user: only ESRCH says it is gone.
    return kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

std::optional<std::string> ProgramPath() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(length));
    return path;
}

void WriteToStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

static_assert(sizeof(sigset_t) <= 160, "InterruptGuard keeps a signal mask");

InterruptGuard::InterruptGuard() {
    const int savedErrno = errno;
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int interrupt : Interrupts) sigaddset(&interrupts, interrupt);
    sigprocmask(SIG_BLOCK, &interrupts, reinterpret_cast<sigset_t*>(saved_));
    errno = savedErrno;
}

InterruptGuard::~InterruptGuard() {
    const int savedErrno = errno;
    sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
    errno = savedErrno;
}

}  // namespace quorlinde::platform
