// "download": fetches a built app file, as the main window does: beside FILE under a name that
// says what it is, synced and put in place of FILE once complete.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "Interruption.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "TransferProgress.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/StopRequest.h"
#include "service/CThreadDownload.h"
#include "service/ServiceMessages.h"

namespace vell::cli {
namespace {

const char kUsage[] = "download --url URL --to FILE [--json]";

int RunDownload(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--url", "--to"}, {"--json"}, error);
    if (!opts || !opts->Has("--url") || opts->Get("--to").empty()) {
        ctx.err << "usage: vellstream-cli " << kUsage << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    std::filesystem::path target = opts->Get("--to");
    TaskWindow window;
    // The task writes beside the target under a name of its own and replaces the target only
    // with the complete file.
    CThreadDownload task(window.hwnd(), 0, 0, opts->Get("--url"), target, CThreadDownload::Placement::ReplaceTarget);
    // Ended at once: the partial file and its record are ours to remove; the target is as it was.
    Interruption::Cleanup onForcedEnd([&task] { task.Abandon(); });
    auto printJson = [&](int result) {
        if (opts->Has("--json"))
            ctx.out << "{\"result\": " << result << ", \"file\": " << JsonString(target.string()) << "}\n";
    };
    if (task.Start() != 0) {
        ctx.err << "download: could not start the request\n";
        printJson(-1);
        return kExitFailed;
    }
    {
        TransferProgress progress(ctx.err, ctx.errIsTerminal, "download");
        window.RunUntil(WM_DOWNLOAD_DONE, [&](const MSG& m) {
            if (m.message == WM_TRANSFER_PROGRESS)
                progress.Update(static_cast<long>(m.wParam), FileSize(task.temporaryPath()).value_or(0), 0);
        });
    }
    int result = task.result();
    // The file in place is the outcome, whatever signal came meanwhile.
    if (result == 0) Interruption::Settle();
    else if (StopRequested()) return kExitFailed;
    printJson(result);
    if (result == 0 && !opts->Has("--json"))
        ctx.out << "downloaded " << TerminalText(target.string()) << " (" << FileSize(target).value_or(0)
                << " bytes)\n";
    if (result != 0) {
        ctx.err << "download: result " << result << ": " << ServiceMessages::kDownloadFailed;
        if (!task.failure().empty()) ctx.err << " (" << TerminalText(task.failure()) << ")";
        ctx.err << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("download", kUsage, RunDownload);

}  // namespace vell::cli
