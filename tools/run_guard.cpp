/*
 * Runs a command and turns any exception that escapes it into one line on standard error and
 * ExitFailure.
 */
#include "tools/run_guard.h"

#include "tools/diagnostics.h"
#include "tools/exit_status.h"
#include "tools/files/file_io.h"

#include <exception>
#include <new>
#include <string>

namespace quorlinde {

int RunGuarded(const std::function<int()>& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        // The message needs no memory.
        platform::WriteToStandardError("quorlinde: out of memory\n");
    } catch (const std::exception& failure) {
        PrintMessage(ToolMessage(DiagnosticCode::InternalError, std::string("internal error: ") + failure.what()));
    } catch (...) {
        PrintMessage(ToolMessage(DiagnosticCode::InternalError, "internal error"));
    }
    // Reached only after one of the handlers has run, since a normal return leaves from inside the
    // try.
    return ExitFailure;
}

}  // namespace quorlinde
