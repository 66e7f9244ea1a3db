// vellstream-cli: the client's core without windows, for batch work and scripts.
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "CliCommand.h"
#include "Version.h"
#include "Interruption.h"
#include "ResultStream.h"
#include "app/Startup.h"
#include "book/AppFolderRecovery.h"
#include "platform/FileSystem.h"
#include "service/CThreadDownload.h"
#include "store/LocalDatabase.h"

using namespace vell;
using namespace vell::cli;

namespace {

void PrintUsage(std::ostream& out) {
    out << "usage: vellstream-cli [--config FILE] COMMAND [ARGS...]\n"
           "       vellstream-cli help [COMMAND]\n"
           "       vellstream-cli --version\n\ncommands:\n";
    for (const auto& c : AllCommands()) out << "  vellstream-cli " << c.usage << "\n";
    out << "\nSee vellstream-cli(1) for the options, the output and the exit statuses.\n";
}

const CliCommand* FindCommand(const std::string& name) {
    for (const auto& c : AllCommands())
        if (c.name == name) return &c;
    return nullptr;
}

// The commands that read or write the local store (the locked, unpublished apps).
bool UsesLocalStore(const CliCommand& command) { return command.name == "lock" || command.name == "publish"; }

// Before any command: a store that cannot be read is never taken for a new one, so a command
// that needs it refuses and changes nothing (the window offers to move it aside). Then the app
// folders that a crash left without their rows are recorded again, or removed when incomplete.
bool PrepareLocalStore(const CliCommand& command) {
    StoreCheck store = CheckLocalDatabase();
    if (store.damaged && UsesLocalStore(command)) {
        std::cerr << "vellstream-cli: the local store cannot be read: " << store.reason << "\n"
                  << "vellstream-cli: nothing was changed; start vellstream to move the damaged store aside and "
                     "begin a new one\n";
        return false;
    }
    RecoveryReport recovery = AppFolderRecovery::RunAtStart(!store.damaged);
    for (const auto& id : recovery.adopted)
        std::cerr << "vellstream-cli: recorded the app " << id << " again from its folder\n";
    return true;
}

// "help", "help inspect", "help merchant get".
int RunHelp(const std::vector<std::string>& words, std::ostream& out) {
    if (words.empty()) {
        PrintUsage(out);
        return kExitOk;
    }
    std::string name = words[0];
    for (std::size_t k = 1; k < words.size(); ++k) name += " " + words[k];
    const CliCommand* c = FindCommand(name);
    if (!c) {
        std::cerr << "vellstream-cli: no command '" << name << "'\n";
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    out << "usage: vellstream-cli " << c->usage << "\n";
    return kExitOk;
}

int Run(int argc, char** argv, std::ostream& result) {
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
            PrintUsage(result);
            return kExitOk;
        } else if (args[i] == "--version" || args[i] == "-V") {
            result << "vellstream-cli " << VELLSTREAM_VERSION << "\n";
            return kExitOk;
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }

    if (args[i] == "help") return RunHelp(std::vector<std::string>(args.begin() + static_cast<long>(i + 1), args.end()), result);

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

    // "inspect --help" asks for the command's usage, not for a run.
    for (std::size_t k = i + used; k < args.size(); ++k) {
        if (args[k] == "--help" || args[k] == "-h") {
            result << "usage: vellstream-cli " << chosen->usage << "\n";
            return kExitOk;
        }
    }

    StartupResult start = PrepareProcess(config);
    if (!start.ok) {
        std::cerr << "vellstream-cli: " << start.error << "\n";
        return kExitUsage;
    }
    if (!PrepareLocalStore(*chosen)) return kExitFailed;
    // What downloads of programs that are gone left beside their targets.
    CThreadDownload::RemoveAbandonedDownloads();
    CliContext ctx{std::vector<std::string>(args.begin() + static_cast<long>(i + used), args.end()),
                   std::cin, result, std::cerr, isatty(STDERR_FILENO) == 1};
    return chosen->run(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is made: the store, settings, logs and unpacked books are the user's only.
    UsePrivateFileModes();
    // Before any thread starts, so that every thread leaves the signals to the one that waits.
    Interruption::Install();
    int status;
    {
        ResultStream result;
        status = Run(argc, argv, result.stream());
        result.stream().flush();
    }
    // Unpack folders of this run, whatever happened; an interrupted command has removed what
    // else it had half made.
    RemoveProcessFiles();
    if (Interruption::Signal() != 0) {
        std::cerr << "vellstream-cli: interrupted\n";
        return Interruption::ExitStatus();
    }
    return status;
}
