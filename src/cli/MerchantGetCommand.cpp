// "merchant get": the publisher's merchant settings as the service keeps them.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "service/CThreadCheckAccount.h"

namespace vell::cli {
namespace {

int RunMerchantGet(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--user-id"}, {"--json"}, error);
    if (!opts || !opts->Has("--user-id")) {
        ctx.err << "usage: vellstream-cli merchant get --user-id UID [--json]" << (error.empty() ? "" : "\n" + error)
                << "\n";
        return kExitUsage;
    }
    TaskWindow window;
    CThreadCheckAccount task("get", window.hwnd(), opts->Get("--user-id"), -1);
    if (task.Start() != 0) {
        ctx.err << "merchant get: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_ACCOUNT_DONE);
    const auto& v = task.values();
    bool valid = !v.empty() && v[0] == "1";
    if (opts->Has("--json")) {
        ctx.out << "{\"values\": " << JsonStringArray(v) << "}\n";
    } else if (valid) {
        auto at = [&](std::size_t i) { return i < v.size() ? v[i] : std::string(); };
        ctx.out << "account: " << (at(3) == "1" ? "agent" : "own") << "\n";
        if (at(2) != "1") {
            ctx.out << "partner: " << at(4) << "\nseller: " << at(5) << "\nprivate key: "
                    << (at(6).empty() ? "(none)" : "(set, " + std::to_string(at(6).size()) + " characters)")
                    << "\npublic key: " << at(7) << "\n";
        }
    }
    if (!valid) {
        ctx.err << "merchant get: the service gave no valid reply\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("merchant get", "merchant get --user-id UID [--json]", RunMerchantGet);

}  // namespace vell::cli
