// "publish": packs and uploads an app locked on this machine, retrying by the main window's
// rule (a second's pause between attempts; an app that cannot be packed, or that the service
// refuses the same way too often, stops), and removes it locally once the service has accepted
// it. One upload runs per data root: a second publish waits for the first (or, with --no-wait,
// refuses).
#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include "CliCommand.h"
#include "CliOptions.h"
#include "Interruption.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "TransferProgress.h"
#include "app/MessageNumbers.h"
#include "book/AppFolderRecovery.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/StopRequest.h"
#include "service/CThreadPublish.h"
#include "service/PublishPackage.h"
#include "service/PublishRetryRule.h"
#include "service/UploadSlot.h"
#include "store/LocalDatabase.h"

namespace vell::cli {
namespace {

const char* kUsage = "publish --content-id ID [--max-attempts N] [--no-wait] [--json]";

// The app folder goes only when it lies inside the books folder.
bool InsideBooksFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    auto books = std::filesystem::weakly_canonical(DataFolder("books"), ec);
    auto app = std::filesystem::weakly_canonical(folder, ec);
    if (ec || books.empty()) return false;
    auto rel = app.lexically_relative(books);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// A failure that ends the command: the reason on standard error and, with --json, as the
// result with the last status and the attempts made.
int Failed(CliContext& ctx, bool json, const std::string& error, const std::string& status = "", long attempts = 0) {
    ctx.err << "publish: " << TerminalText(error) << "\n";
    if (json)
        ctx.out << "{\"status\": " << JsonString(status) << ", \"attempts\": " << attempts
                << ", \"error\": " << JsonString(error) << "}\n";
    return kExitFailed;
}

// The pause between attempts; it ends early when the user interrupts.
void PauseBeforeRetry() {
    constexpr unsigned kTickMs = 50;
    for (unsigned waited = 0; waited < PublishRetryRule::kPauseMs && !StopRequested(); waited += kTickMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
}

int RunPublish(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--content-id", "--max-attempts"}, {"--json", "--no-wait"}, error);
    long maxAttempts = 0;  // no limit
    if (opts && opts->Has("--max-attempts")) {
        try {
            std::size_t used = 0;
            maxAttempts = std::stol(opts->Get("--max-attempts"), &used);
            if (used != opts->Get("--max-attempts").size() || maxAttempts < 1)
                error = "--max-attempts needs a number above 0";
        } catch (const std::exception&) {
            error = "--max-attempts needs a number above 0";
        }
    }
    if (!opts || opts->Get("--content-id").empty() || !error.empty()) {
        ctx.err << "usage: vellstream-cli " << kUsage << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    const bool json = opts->Has("--json");
    const std::string contentId = opts->Get("--content-id");
    const std::string userId = contentId.substr(0, contentId.find('_'));

    // The slot first: what the store says is read only once no other upload can change it.
    UploadSlot slot;
    UploadSlot::Outcome taken = UploadSlot::Outcome::Busy;
    if (opts->Has("--no-wait")) {
        taken = slot.TryTake();
    } else {
        taken = slot.Take(
            {}, [&ctx] { ctx.err << "publish: another upload from this data root is running; waiting" << std::endl; });
    }
    if (taken == UploadSlot::Outcome::Busy) return Failed(ctx, json, "another upload from this data root is running");
    if (taken == UploadSlot::Outcome::Stopped) return kExitFailed;

    sqlite3* db = nullptr;
    std::vector<DatabaseRow> rows;
    // A store without the app table yet simply holds no app; creating it is harmless.
    bool opened = OpenLocalDatabase(&db) == 0;
    if (opened) CreateAppTable(db);
    if (!opened || ListApps(db, userId, rows) != 0) {
        CloseLocalDatabase(db);
        return Failed(ctx, json, "the local store cannot be read");
    }
    const DatabaseRow* app = nullptr;
    for (const auto& row : rows)
        if (row.size() > kAppPath && row[kAppContentId] == contentId) app = &row;
    if (!app) {
        CloseLocalDatabase(db);
        return Failed(ctx, json, "no locked app with ContentId " + contentId + " on this machine");
    }
    const std::filesystem::path folder = (*app)[kAppPath];
    const long long rowId = std::stoll((*app)[kAppRowId]);

    // Ended at once: an archive cut short must not pass for a packed one later.
    Interruption::Cleanup onForcedEnd([folder, contentId] {
        auto plain = folder.has_filename() ? folder : folder.parent_path();
        DeleteFileAt(PublishPackage::BuildArchivePath(plain, contentId));
        auto partial = PublishPackage::UploadArchivePath(plain, contentId);
        partial += ".part";
        DeleteFileAt(partial);
    });
    std::string status;
    long attempts = 0;
    PublishHistory history;
    using Verdict = PublishRetryRule::Verdict;
    Verdict verdict = Verdict::RetryAfterPause;
    while (verdict == Verdict::RetryAfterPause && (maxAttempts == 0 || attempts < maxAttempts) && !StopRequested()) {
        if (attempts > 0) PauseBeforeRetry();
        if (StopRequested()) break;
        ++attempts;
        const bool repack = history.repackNext;
        PreparedUpload prepared = PublishPackage::Prepare(folder, contentId, repack);
        const bool repacked = prepared.packed && (repack || prepared.damaged);
        if (prepared.damaged) ctx.err << "publish: the upload archive was damaged and has been packed again\n";
        if (StopRequested()) break;
        if (!prepared.archiveReady) {
            // Nothing can be sent; the rule stops here, as the main window does.
            ctx.err << "publish: the app folder could not be packed (" << prepared.packError << ")\n";
            status.clear();
            verdict = PublishRetryRule::Judge(history, status, true, repacked);
            break;
        }
        TaskWindow window;
        CThreadPublish task(window.hwnd(), 0, 0, contentId, folder);
        if (task.Start() != 0) break;
        const std::string label = "publish: attempt " + std::to_string(attempts);
        {
            TransferProgress progress(ctx.err, ctx.errIsTerminal, label);
            window.RunUntil(WM_UPLOAD_DONE, [&](const MSG& m) {
                if (m.message != WM_TRANSFER_PROGRESS) return;
                std::uint64_t total = task.totalSize() ? task.totalSize() : prepared.archiveSize;
                auto percent = static_cast<long>(m.wParam);
                progress.Update(percent, total * static_cast<std::uint64_t>(std::clamp(percent, 0L, 100L)) / 100,
                                total);
            });
        }
        status = task.status();
        ctx.err << label << ": status " << TerminalText(status) << "\n";
        verdict = PublishRetryRule::Judge(history, status, false, repacked);
    }
    if (verdict == Verdict::StopRefused) {
        // A freshly packed archive refused the same way again and again: retrying is no use.
        CloseLocalDatabase(db);
        return Failed(ctx, json,
                      "the service refused the upload with status " + status + " " +
                          std::to_string(PublishHistory::kRefusalsToStop) +
                          " times after the app was packed again; stopped",
                      status, attempts);
    }
    if (verdict == Verdict::StopPackFailed) {
        CloseLocalDatabase(db);
        return Failed(ctx, json, PublishRetryRule::kPackFailedMessage, status, attempts);
    }
    if (status != "1") {
        CloseLocalDatabase(db);
        if (StopRequested()) return kExitFailed;
        if (json) ctx.out << "{\"status\": " << JsonString(status) << ", \"attempts\": " << attempts << "}\n";
        ctx.err << "publish: not accepted after " << attempts << " attempt(s), status " << TerminalText(status) << "\n";
        return kExitFailed;
    }
    // Accepted: the app leaves this machine, as it leaves the main window's upper list. The row
    // goes first: a folder left by a crash after it is taken for a leftover at the next start,
    // whereas a row without its folder would promise an app that is gone.
    DeleteApp(db, rowId);
    if (InsideBooksFolder(folder)) AppFolderRecovery::DiscardAppFolder(folder);
    CloseLocalDatabase(db);
    if (json) {
        ctx.out << "{\"status\": \"1\", \"attempts\": " << attempts << "}\n";
    } else {
        ctx.out << "published " << TerminalText(contentId) << " after " << attempts << " attempt(s)\n";
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("publish", kUsage, RunPublish);

}  // namespace vell::cli
