// The last line of defence of a run of the tool: whatever escapes a command ends the run
// with a message and status 1, never with an abort that would leave temporaries behind.
#pragma once

#include <functional>

namespace quorlinde {

// Runs `run` and returns its status. An exception out of it (running out of memory, or any
// other) is caught here, after the stack has unwound and every temporary's owner has removed
// it, and ends the run with ExitFailure and one line on standard error ("quorlinde: out of
// memory", or "quorlinde: internal error: <what>").
// Never: lets an exception through.
int RunGuarded(const std::function<int()>& run);

}  // namespace quorlinde
