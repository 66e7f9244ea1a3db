// "download": fetches a built app file, as the main window does: into FILE.tmp, renamed to
// FILE once complete.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "service/CThreadDownload.h"
#include "service/ServiceMessages.h"

namespace vell::cli {
namespace {

int RunDownload(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--url", "--to"}, {"--json"}, error);
    if (!opts || !opts->Has("--url") || opts->Get("--to").empty()) {
        ctx.err << "usage: vellstream-cli download --url URL --to FILE [--json]" << (error.empty() ? "" : "\n" + error)
                << "\n";
        return kExitUsage;
    }
    std::filesystem::path target = opts->Get("--to");
    std::filesystem::path partial = target;
    partial += ".tmp";
    TaskWindow window;
    CThreadDownload task(window.hwnd(), 0, 0, opts->Get("--url"), partial);
    if (task.Start() != 0) {
        ctx.err << "download: could not start the request\n";
        return kExitFailed;
    }
    long shown = -1;
    window.RunUntil(WM_DOWNLOAD_DONE, [&](const MSG& m) {
        if (m.message == WM_TRANSFER_PROGRESS && static_cast<long>(m.wParam) != shown) {
            shown = static_cast<long>(m.wParam);
            ctx.err << "\rdownload: " << shown << "%" << std::flush;
        }
    });
    if (shown >= 0) ctx.err << "\n";
    int result = task.result();
    if (result == 0 && !MoveEntry(partial, target)) result = -1;
    if (opts->Has("--json")) {
        ctx.out << "{\"result\": " << result << ", \"file\": " << JsonString(result == 0 ? target.string() : partial.string())
                << "}\n";
    } else if (result == 0) {
        ctx.out << "downloaded " << target.string() << " (" << FileSize(target).value_or(0) << " bytes)\n";
    }
    if (result != 0) {
        ctx.err << "download: result " << result << ": " << ServiceMessages::kDownloadFailed << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("download", "download --url URL --to FILE [--json]", RunDownload);

}  // namespace vell::cli
