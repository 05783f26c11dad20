// What file_io.h shares among its parts (file_input.cpp, output_file.cpp, all_or_nothing.cpp):
// the process's set-up, the form of a file error and messages to standard error.
#include "tools/files/file_io.h"

#include "tools/diagnostics.h"
#include "tools/files/temporary_files.h"

namespace quorlinde {

FileError FileFailure(const std::string& name, const std::string& what, const std::string& reason) {
    return {name + ": " + what + ": " + reason, false};
}

void PrepareFileHandling() {
    platform::PrepareProcess();
    InstallInterruptHandlers();
}

void PrintMessage(std::string_view line) { platform::WriteToStandardError(EscapeControlCharacters(line) + "\n"); }

}  // namespace quorlinde
