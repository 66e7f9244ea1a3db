// vellstream-cli: the client's core without windows, for batch work and scripts.
#include <cstring>
#include <iostream>

#include "CliCommand.h"
#include "app/Startup.h"

using namespace vell;
using namespace vell::cli;

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: vellstream-cli [--config FILE] COMMAND [ARGS...]\n\ncommands:\n";
    for (const auto& c : AllCommands()) out << "  vellstream-cli " << c.usage << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path config;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--config") {
            if (i + 1 >= args.size()) {
                std::cerr << "vellstream-cli: --config needs a file\n";
                return kExitUsage;
            }
            config = args[++i];
        } else if (args[i] == "--help" || args[i] == "-h") {
            PrintUsage(std::cout);
            return kExitOk;
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }

    // Two-word commands ("merchant get") win over one-word ones.
    const CliCommand* chosen = nullptr;
    std::size_t used = 0;
    for (const auto& c : AllCommands()) {
        std::string two = i + 1 < args.size() ? args[i] + " " + args[i + 1] : "";
        if (c.name == two) {
            chosen = &c;
            used = 2;
            break;
        }
        if (c.name == args[i] && !chosen) {
            chosen = &c;
            used = 1;
        }
    }
    if (!chosen) {
        std::cerr << "vellstream-cli: unknown command '" << args[i] << "'\n";
        PrintUsage(std::cerr);
        return kExitUsage;
    }

    StartupResult start = PrepareProcess(config);
    if (!start.ok) {
        std::cerr << "vellstream-cli: " << start.error << "\n";
        return kExitUsage;
    }
    CliContext ctx{std::vector<std::string>(args.begin() + static_cast<long>(i + used), args.end()),
                   std::cin, std::cout, std::cerr};
    return chosen->run(ctx);
}
