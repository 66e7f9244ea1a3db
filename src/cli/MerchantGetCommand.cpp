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

const char kUsage[] = "merchant get --user-id UID [--json] [--show-secrets]";

// Position of the private key among the reply's values.
constexpr std::size_t kPrivateKey = 6;

int RunMerchantGet(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--user-id"}, {"--json", "--show-secrets"}, error);
    // A parse error or a missing --user-id prints the usage; the error text goes through
    // TerminalText because it can echo arguments.
    if (!opts || !opts->Has("--user-id")) {
        ctx.err << "usage: vellstream-cli " << kUsage << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    const bool showSecrets = opts->Has("--show-secrets");
    TaskWindow window;
    // -1 fills the place where "merchant update" passes the agent choice, 0 or 1.
    CThreadCheckAccount task("get", window.hwnd(), opts->Get("--user-id"), -1);
    if (task.Start() != 0) {
        ctx.err << "merchant get: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_ACCOUNT_DONE);
    const auto& v = task.values();
    // A reply counts only when its first value is "1".
    bool valid = !v.empty() && v[0] == "1";
    // Missing positions read as empty, so a short reply prints blank fields.
    auto at = [&](std::size_t i) { return i < v.size() ? v[i] : std::string(); };
    // The JSON document is written even for an invalid reply. Standard output stays parseable
    // while the exit code reports the failure.
    if (opts->Has("--json")) {
        // The key's length tells a script whether one is set without showing it.
        long keyLength = -1;
        ctx.out << "{\"values\": " << MerchantValuesJson(v, showSecrets, keyLength);
        if (!showSecrets && keyLength >= 0) ctx.out << ", \"privateKeyLength\": " << keyLength;
        ctx.out << "}\n";
    } else if (valid) {
        ctx.out << "account: " << (at(3) == "1" ? "agent" : "own") << "\n";
        // The partner, seller and key lines appear only when value 2 is not "1".
        if (at(2) != "1") {
            // Same position that MerchantValuesJson hides. Without --show-secrets, a 64-character
            // key prints as "(set, 64 characters)".
            std::string key = at(kPrivateKey);
            ctx.out << "partner: " << TerminalText(at(4)) << "\nseller: " << TerminalText(at(5)) << "\nprivate key: "
                    << (key.empty()      ? std::string("(none)")
                        : showSecrets ? TerminalText(key)
                                      : "(set, " + std::to_string(key.size()) + " characters)")
                    << "\npublic key: " << TerminalText(at(7)) << "\n";
        }
    }
    if (!valid) {
        ctx.err << "merchant get: the service gave no valid reply\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("merchant get", kUsage, RunMerchantGet);

}  // namespace vell::cli
