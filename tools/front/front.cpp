/*
 * Shared helpers for the command fronts: printing a result's diagnostics, turning file and usage
 * errors into printed messages with exit statuses, and naming standard input as messages show it.
 */
#include "tools/front/front.h"

#include "tools/diagnostics.h"

namespace quorlinde {

void PrintDiagnostics(const CommandResult& result) {
    for (const std::string& line : result.diagnostics) PrintMessage(line);
}

int Fail(const FileError& error) {
    // A broken pipe prints nothing, but the status is still failure.
    if (!error.brokenPipe) PrintMessage(ToolMessage(DiagnosticCode::FileFailure, error.message));
    return ExitFailure;
}

int FailUsage(const std::string& message) {
    PrintMessage(ToolMessage(DiagnosticCode::BadUsage, message));
    PrintMessage("Run 'quorlinde --help' for usage.");
    return ExitBadUsage;
}

std::string DisplayName(const std::string& path) { return path == StandardStream ? "<stdin>" : path; }

}  // namespace quorlinde
