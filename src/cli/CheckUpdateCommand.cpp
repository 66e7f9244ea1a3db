// "check-update": whether the service offers a newer client.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "service/CThreadCheckUpdate.h"

namespace vell::cli {
namespace {

const char kUsage[] = "check-update [--json]";

// Blocks on the TaskWindow's loop until the task posts WM_UPDATE_CHECKED, and only then reads its
// result.
int RunCheckUpdate(CliContext& ctx) {
    std::string error;
    // No valued options are accepted, so any word other than --json is a usage error.
    auto opts = CliOptions::Parse(ctx.args, {}, {"--json"}, error);
    if (!opts) {
        ctx.err << "usage: vellstream-cli " << kUsage << "\n" << TerminalText(error) << "\n";
        return kExitUsage;
    }
    TaskWindow window;
    CThreadCheckUpdate task(window.hwnd());
    if (task.Start() != 0) {
        ctx.err << "check-update: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_UPDATE_CHECKED);
    const std::string& result = task.result();
    // JSON output carries the raw reply even when it is empty; the empty case still exits as a
    // failure below.
    if (opts->Has("--json")) {
        ctx.out << "{\"result\": " << JsonString(result) << "}\n";
    } else if (result == "-1") {
        ctx.out << "this client is current\n";
    } else if (!result.empty()) {
        ctx.out << "a newer client is available: " << TerminalText(result) << "\n";
    }
    if (result.empty()) {
        ctx.err << "check-update: the service gave no usable reply\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("check-update", kUsage, RunCheckUpdate);

}  // namespace vell::cli
