// The tool's exit statuses, documented in docs/tool.md: scripts rely on them.
#pragma once

namespace quorlinde {

// ExitFailure: bad input, or a failed read or write.
// ExitBadUsage: a command line the tool cannot run.
// ExitCannotCheck: host --dll could not tell whether the DLL fits (a token not known).
enum ExitStatus { ExitSuccess = 0, ExitFailure = 1, ExitBadUsage = 2, ExitCannotCheck = 3 };

}  // namespace quorlinde
