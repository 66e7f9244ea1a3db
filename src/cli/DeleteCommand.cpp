// "delete": deletes a published app at the address the service listed for it.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "Interruption.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "service/CThreadDeleteApp.h"
#include "service/ServiceMessages.h"

namespace vell::cli {
namespace {

const char kUsage[] = "delete --url URL [--json]";

int RunDelete(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--url"}, {"--json"}, error);
    if (!opts || !opts->Has("--url")) {
        ctx.err << "usage: vellstream-cli " << kUsage << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    TaskWindow window;
    CThreadDeleteApp task(window.hwnd(), 0, opts->Get("--url"));
    if (task.Start() != 0) {
        ctx.err << "delete: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_DELETE_DONE);
    const std::string& status = task.status();
    // Deleted at the service: the outcome stands, whatever signal came meanwhile.
    if (status == "0") Interruption::Settle();
    if (opts->Has("--json")) {
        ctx.out << "{\"status\": " << JsonString(status) << "}\n";
    } else if (status == "0") {
        ctx.out << "deleted\n";
    }
    if (status != "0") {
        // Our own text only for our own refusal; a service's code is shown as the service's.
        const auto own =
            task.refusedAddress() ? NetTransport::ClientOutcome::RefusedAddress : NetTransport::ClientOutcome::None;
        ctx.err << "delete: status " << TerminalText(status) << ": "
                << TerminalText(ServiceMessages::Deletion(status, own)) << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("delete", kUsage, RunDelete);

}  // namespace vell::cli
