// "paths": where this machine keeps the program's data, settings and resources.
#include <ostream>

#include "CliCommand.h"
#include "app/DiagnosticLog.h"
#include "app/Settings.h"
#include "platform/Folders.h"

namespace vell::cli {
namespace {

const char kUsage[] = "paths";

int RunPaths(CliContext& ctx) {
    // Any argument at all is a usage error, since the command takes none.
    if (!ctx.args.empty()) {
        ctx.err << "usage: vellstream-cli " << kUsage << "\n";
        return kExitUsage;
    }
    // Each location is printed on its own line after a fixed-width label; the service line shows
    // the base URL from the current settings rather than a folder.
    ctx.out << "data root:  " << DataRoot().string() << "\n"
            << "log file:   " << DiagnosticLog::Path().string() << "\n"
            << "settings:   " << DefaultSettingsPath().string() << "\n"
            << "resources:  " << ResourceFolder().string() << "\n"
            << "temporary:  " << TempFolder().string() << "\n"
            << "service:    " << CurrentSettings().serviceBaseUrl << "\n";
    return kExitOk;
}

}  // namespace

// Registers the command as "paths", with kUsage as the same usage line that the error message
// prints.
VELL_CLI_COMMAND("paths", kUsage, RunPaths);

}  // namespace vell::cli
