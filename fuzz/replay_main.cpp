// Runs saved fuzz inputs through a fuzz target without libFuzzer, so that ordinary builds
// and CI check every case in the corpora. Each argument is a file or a folder of files.
// When an input fails a check, crashes or trips a sanitizer, the driver names that input.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Sanitizer runtimes call this, when present, before they end the process on a finding.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The message naming the input being run, prepared before the run so that a signal handler
// only has to write it.
char failureMessage[4096];
std::size_t failureMessageLength = 0;

void NameFailingInput() {
    if (failureMessageLength != 0) {
        const ssize_t ignored = write(STDERR_FILENO, failureMessage, failureMessageLength);
        (void)ignored;
    }
}

void OnFatalSignal(int signal) {
    NameFailingInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void SetCurrentInput(const std::string& path) {
    const std::string message = "replay: failed on input " + path + "\n";
    failureMessageLength = std::min(message.size(), sizeof failureMessage);
    std::memcpy(failureMessage, message.data(), failureMessageLength);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else if (fs::is_regular_file(argv[i], error)) {
            inputs.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argv[i]);
            return 1;
        }
    }
    std::sort(inputs.begin(), inputs.end());

    // Under a sanitizer, its own handlers report faults (and then call back here); a failed
    // check aborts, which they leave alone.
    std::signal(SIGABRT, OnFatalSignal);
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(NameFailingInput);
    } else {
        for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) std::signal(signal, OnFatalSignal);
    }

    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        if (!in.is_open() || in.bad()) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 1;
        }
        SetCurrentInput(path.string());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    failureMessageLength = 0;
    std::printf("replayed %zu inputs\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
