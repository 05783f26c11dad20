// Whatever escapes a command ends the run with status 1 and a message, and the output it had
// begun leaves no temporary file and no destination behind.
#include "tools/exit_status.h"
#include "tools/files/file_io.h"
#include "tools/run_guard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <new>
#include <stdexcept>

namespace quorlinde {
namespace {

namespace fs = std::filesystem;

// Each case opens an output file in a folder of its own, writes part of it and then throws; the
// folder must be empty afterwards.
TEST(RunGuarded, AnExceptionEndsTheRunCleanly) {
    // The process number in the name keeps test processes running at once from sharing one folder.
    const fs::path folder = fs::temp_directory_path() / ("quorlinde-run-guard-" + std::to_string(::getpid()));
    // Leftovers from an earlier run would fail the emptiness check, so the folder is cleared
    // first.
    fs::remove_all(folder);
    fs::create_directory(folder);
    // A standard exception's text appears in the message, bad_alloc gets its own message, and a
    // thrown non-exception gets a bare internal error.
    const struct {
        std::function<void()> fail;
        const char* message;
    } cases[] = {
        {[] { throw std::runtime_error("something unforeseen"); }, "quorlinde: internal error: something unforeseen\n"},
        {[] { throw std::bad_alloc(); }, "quorlinde: out of memory\n"},
        {[] { throw 42; }, "quorlinde: internal error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ::testing::internal::CaptureStderr();
        const int status = RunGuarded([&] {
            OutputFile output;
            FileError error;
            EXPECT_TRUE(OpenOutput((folder / "out.bin").string(), output, error)) << error.message;
            EXPECT_TRUE(WriteOutput(output, "half", error)) << error.message;
            c.fail();
            return ExitSuccess;
        });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status, ExitFailure);
        EXPECT_TRUE(fs::is_empty(folder)) << "a temporary or the destination was left";
    }
    // Without an exception, the lambda's own return value comes back unchanged.
    EXPECT_EQ(RunGuarded([] { return 2; }), 2);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorlinde
