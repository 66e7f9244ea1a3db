// "register": registers an account (an e-mail address or a mobile number) with the password from standard input.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "Interruption.h"
#include "JsonText.h"
#include "PasswordInput.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "service/CThreadRegister.h"
#include "service/ServiceMessages.h"

namespace vell::cli {
namespace {

int RunRegister(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--user"}, {"--json"}, error);
    if (!opts || !opts->Has("--user")) {
        ctx.err << "usage: vellstream-cli register --user NAME [--json]" << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    auto password = PasswordInput::Read(ctx, "password: ");
    if (!password) {
        ctx.err << "register: no password on standard input\n";
        return kExitUsage;
    }
    TaskWindow window;
    CThreadRegister task(opts->Get("--user"), *password, window.hwnd());
    if (task.Start() != 0) {
        ctx.err << "register: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_REGISTER_DONE);
    const NetTransport& t = *task.transport();
    // The account exists at the service now: reported as made, whatever signal came meanwhile.
    if (t.signInStatus == "0") Interruption::Settle();
    if (opts->Has("--json")) {
        ctx.out << "{\"status\": " << JsonString(t.signInStatus) << ", \"userId\": " << JsonString(t.userId)
                << "}\n";
    } else if (t.signInStatus == "0") {
        ctx.out << "registered " << TerminalText(opts->Get("--user")) << ", user id " << TerminalText(t.userId) << "\n";
    }
    if (t.signInStatus != "0") {
        ctx.err << "register: status " << TerminalText(t.signInStatus) << ": " << TerminalText(ServiceMessages::Registration(t)) << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("register", "register --user NAME [--json]   (password on standard input)", RunRegister);

}  // namespace vell::cli
