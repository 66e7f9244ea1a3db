// "merchant update": stores the choice between the agent account and an own merchant account,
// with the own account's values. Keys come from files, never from the command line.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "Interruption.h"
#include "JsonText.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "service/CThreadCheckAccount.h"

namespace vell::cli {
namespace {

const char* kUsage =
    "merchant update --user-id UID --agent 0|1 [--partner P --seller S --private-key-file F "
    "--public-key-file F] [--json] [--show-secrets]";

std::string TrimLineEnds(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int RunMerchantUpdate(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(
        ctx.args, {"--user-id", "--agent", "--partner", "--seller", "--private-key-file", "--public-key-file"},
        {"--json", "--show-secrets"}, error);
    std::string agent = opts ? opts->Get("--agent") : "";
    if (!opts || !opts->Has("--user-id") || (agent != "0" && agent != "1")) {
        ctx.err << "usage: vellstream-cli " << kUsage << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    MerchantValues values;
    values.partner = opts->Get("--partner");
    values.seller = opts->Get("--seller");
    for (auto [option, target] : {std::pair{"--private-key-file", &values.privateKey}, {"--public-key-file", &values.publicKey}}) {
        if (!opts->Has(option)) continue;
        auto text = LoadFile(opts->Get(option));
        if (!text) {
            ctx.err << "merchant update: cannot read " << TerminalText(opts->Get(option)) << "\n";
            return kExitUsage;
        }
        *target = TrimLineEnds(*text);
    }
    if (agent == "0") {
        // The same checks, in the same order, as the merchant account window.
        const char* missing = values.partner.empty()      ? "未填写合作商户ID"
                              : values.seller.empty()     ? "未填写账户ID"
                              : values.privateKey.empty() ? "未填写商户私钥"
                              : values.publicKey.empty()  ? "未填写支付宝公钥"
                                                          : nullptr;
        if (missing) {
            ctx.err << "merchant update: " << missing << "\n";
            return kExitUsage;
        }
    }
    TaskWindow window;
    CThreadCheckAccount task("update", window.hwnd(), opts->Get("--user-id"), agent == "1" ? 1 : 0, values);
    if (task.Start() != 0) {
        ctx.err << "merchant update: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_ACCOUNT_DONE);
    const auto& v = task.values();
    bool valid = !v.empty() && v[0] == "1";
    // The service has stored the values: that is the outcome, whatever signal came meanwhile.
    if (valid) Interruption::Settle();
    if (opts->Has("--json")) {
        // The key is shown only when asked for, as "merchant get" does.
        const bool showSecrets = opts->Has("--show-secrets");
        long keyLength = -1;
        ctx.out << "{\"values\": " << MerchantValuesJson(v, showSecrets, keyLength);
        if (!showSecrets && keyLength >= 0) ctx.out << ", \"privateKeyLength\": " << keyLength;
        ctx.out << "}\n";
    } else if (valid) {
        ctx.out << "merchant settings stored (" << (agent == "1" ? "agent" : "own") << " account)\n";
    }
    if (!valid) {
        ctx.err << "merchant update: the service gave no valid reply\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("merchant update", kUsage, RunMerchantUpdate);

}  // namespace vell::cli
