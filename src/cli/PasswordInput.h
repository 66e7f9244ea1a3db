#pragma once
// Passwords never come from the command line: they are read from standard input, and typed
// without echo when standard input is a terminal.
#include <optional>
#include <string>

#include "CliCommand.h"

namespace vell::cli {

class PasswordInput {
public:
    // One line without its line end; nullopt at the end of input.
    static std::optional<std::string> Read(CliContext& ctx, const std::string& prompt);
};

}  // namespace vell::cli
