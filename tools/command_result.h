// What a command's core returns: its exit status and the lines it has for standard error.
#pragma once

#include "tools/exit_status.h"

#include <string>
#include <vector>

namespace quorlinde {

struct CommandResult {
    ExitStatus status = ExitSuccess;
    std::vector<std::string> diagnostics;  // complete lines for standard error
};

}  // namespace quorlinde
