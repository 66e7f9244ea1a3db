// "login": signs a publisher in with the password from standard input.
#include <ostream>

#include "CliCommand.h"
#include "CliOptions.h"
#include "JsonText.h"
#include "PasswordInput.h"
#include "TaskWindow.h"
#include "app/MessageNumbers.h"
#include "service/CThreadLogin.h"
#include "service/ServiceMessages.h"

namespace vell::cli {
namespace {

int RunLogin(CliContext& ctx) {
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--user"}, {"--json"}, error);
    if (!opts || !opts->Has("--user")) {
        ctx.err << "usage: vellstream-cli login --user NAME [--json]" << (error.empty() ? "" : "\n" + TerminalText(error)) << "\n";
        return kExitUsage;
    }
    auto password = PasswordInput::Read(ctx, "password: ");
    if (!password) {
        ctx.err << "login: no password on standard input\n";
        return kExitUsage;
    }
    TaskWindow window;
    CThreadLogin task(opts->Get("--user"), *password, window.hwnd());
    if (task.Start() != 0) {
        ctx.err << "login: could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(WM_LOGIN_DONE);
    const NetTransport& t = *task.transport();
    if (opts->Has("--json")) {
        ctx.out << "{\"status\": " << JsonString(t.signInStatus) << ", \"userId\": " << JsonString(t.userId)
                << "}\n";
    } else if (t.signInStatus == "0") {
        ctx.out << "signed in as " << TerminalText(opts->Get("--user")) << ", user id " << TerminalText(t.userId) << "\n";
    }
    if (t.signInStatus != "0") {
        ctx.err << "login: status " << TerminalText(t.signInStatus) << ": " << TerminalText(ServiceMessages::SignIn(t)) << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("login", "login --user NAME [--json]   (password on standard input)", RunLogin);

}  // namespace vell::cli
