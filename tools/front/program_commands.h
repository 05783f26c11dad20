// The fronts of the commands that read a built program: extract, host and dll (which writes
// the DLL that host would write, given the token).
#pragma once

#include "tools/front/front.h"

#include <optional>
#include <string>

namespace quorlinde {

// Adds extract's summary and options to `command`, bound to `options`.
void AddExtractOptions(CLI::App& command, InputOutputOptions& options);

// Writes the texts of the program as a catalog; returns the exit status.
int RunExtract(const InputOutputOptions& options);

struct HostOptions {
    std::string input = StandardStream;
    std::string output = StandardStream;
    bool json = false;
    std::optional<std::string> writeDll;  // the folder for a matching DLL
    std::optional<std::string> dll;       // the Quorlinde.dll to check against the program
    std::optional<std::string> observed;  // the file an observing build wrote beside the program
};

// Adds host's summary and options to `command`, bound to `options`.
void AddHostOptions(CLI::App& command, HostOptions& options);

// Writes the program's report (or, given a DLL, whether it fits the program), with what an
// observing build recorded when given its file, and, when asked, a matching DLL; returns the
// exit status.
int RunHost(const HostOptions& options);

struct DllOptions {
    std::string token;
    bool observe = false;  // the observing build instead, which accepts every token
    std::string machine = "x64";
    std::string outputFolder;
};

// Adds dll's summary and options to `command`, bound to `options`.
void AddDllOptions(CLI::App& command, DllOptions& options);

// Writes Quorlinde.dll for the machine, accepting the token, and its import libraries into
// the folder, all or nothing (or the observing build alone); returns the exit status.
int RunDll(const DllOptions& options);

}  // namespace quorlinde
