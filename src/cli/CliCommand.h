#pragma once
// The command line's commands. Each lives in its own file and registers itself with
// VELL_CLI_COMMAND, so adding a command touches no other file.
#include <iosfwd>
#include <string>
#include <vector>

namespace vell::cli {

// Exit statuses shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct CliContext {
    std::vector<std::string> args;  // after the command name
    std::istream& in;
    std::ostream& out;  // the result only
    std::ostream& err;  // diagnostics and progress
    bool errIsTerminal = false;
};

using CliHandler = int (*)(CliContext&);

struct CliCommand {
    std::string name;     // "inspect", or "merchant get" for a two-word command
    std::string usage;    // one line, after the program name
    CliHandler run;
};

const std::vector<CliCommand>& AllCommands();
bool RegisterCommand(CliCommand command);

}  // namespace vell::cli

#define VELL_CLI_CONCAT2(a, b) a##b
#define VELL_CLI_CONCAT(a, b) VELL_CLI_CONCAT2(a, b)
#define VELL_CLI_COMMAND(name, usage, handler)                                        \
    static const bool VELL_CLI_CONCAT(vellCliRegistered, __LINE__) =                    \
        ::vell::cli::RegisterCommand(::vell::cli::CliCommand{name, usage, handler})
