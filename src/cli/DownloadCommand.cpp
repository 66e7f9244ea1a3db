// "download": fetches a built app file, as the main window does: into FILE.tmp, renamed to
// FILE once complete.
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

int RunDownload(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--url", "--to"}, {"--json"}, error);
    if (!opts || !opts->Has("--url") || opts->Get("--to").empty()) {
        ctx.err << "usage: vellstream-cli download --url URL --to FILE [--json]"
                << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    std::filesystem::path target = opts->Get("--to");
    std::filesystem::path partial = target;
    partial += ".tmp";
    // The partial file is ours to remove; the target is touched only once complete.
    Interruption::Cleanup onForcedEnd([partial] { DeleteFileAt(partial); });
    TaskWindow window;
    CThreadDownload task(window.hwnd(), 0, 0, opts->Get("--url"), partial);
    if (task.Start() != 0) {
        ctx.err << "download: could not start the request\n";
        if (opts->Has("--json")) ctx.out << "{\"result\": -1, \"file\": " << JsonString(partial.string()) << "}\n";
        return kExitFailed;
    }
    {
        TransferProgress progress(ctx.err, ctx.errIsTerminal, "download");
        window.RunUntil(WM_DOWNLOAD_DONE, [&](const MSG& m) {
            if (m.message == WM_TRANSFER_PROGRESS)
                progress.Update(static_cast<long>(m.wParam), FileSize(partial).value_or(0), 0);
        });
    }
    if (StopRequested()) {
        DeleteFileAt(partial);
        return kExitFailed;
    }
    int result = task.result();
    if (result == 0 && !MoveEntry(partial, target)) result = -1;
    if (result == 0) {
        // The user chose this file: it gets the mode their own files get, not the private one.
        std::error_code ec;
        std::filesystem::permissions(target, static_cast<std::filesystem::perms>(UserFileMode()),
                                     std::filesystem::perm_options::replace, ec);
    }
    if (opts->Has("--json")) {
        ctx.out << "{\"result\": " << result << ", \"file\": " << JsonString(result == 0 ? target.string() : partial.string())
                << "}\n";
    } else if (result == 0) {
        ctx.out << "downloaded " << TerminalText(target.string()) << " (" << FileSize(target).value_or(0) << " bytes)\n";
    }
    if (result != 0) {
        ctx.err << "download: result " << result << ": " << ServiceMessages::kDownloadFailed;
        if (!task.failure().empty()) ctx.err << " (" << TerminalText(task.failure()) << ")";
        ctx.err << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("download", "download --url URL --to FILE [--json]", RunDownload);

}  // namespace vell::cli
