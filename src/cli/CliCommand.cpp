/*
 * Keeps the command table in a function-local static, so registrations made by VELL_CLI_COMMAND in
 * other files' static initialisers find it constructed whatever their order.
 */
#include "CliCommand.h"

#include <algorithm>

namespace vell::cli {

namespace {
std::vector<CliCommand>& Registry() {
    static std::vector<CliCommand> commands;
    return commands;
}
}  // namespace

const std::vector<CliCommand>& AllCommands() {
    auto& all = Registry();
    // Sorts in place by name on each call, so listings come out alphabetical whatever order the
    // files registered in.
    std::sort(all.begin(), all.end(), [](const CliCommand& a, const CliCommand& b) { return a.name < b.name; });
    return all;
}

bool RegisterCommand(CliCommand command) {
    Registry().push_back(std::move(command));
    return true;
}

}  // namespace vell::cli
