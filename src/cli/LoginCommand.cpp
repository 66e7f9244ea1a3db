// "login": signs a publisher in with the password from standard input.
#include <string>

#include "CredentialsCommand.h"
#include "service/CThreadLogin.h"
#include "service/ServiceMessages.h"

namespace vell::cli {
namespace {

const char kUsage[] = "login --user NAME [--json]";

int RunLogin(CliContext& ctx) {
    // Built once, on the first call. It holds the command name, the usage, the "signed in as"
    // text, a factory making a CThreadLogin from user, password and window, and the sign-in
    // message taken from the transport.
    static const CredentialsCommand command{
        "login",
        kUsage,
        "signed in as",
        [](const std::string& user, const std::string& password,
           HWND window) -> std::unique_ptr<CThreadSendCredentials> {
            return std::make_unique<CThreadLogin>(user, password, window);
        },
        [](const NetTransport& t) { return ServiceMessages::SignIn(t); },
    };
    return RunCredentialsCommand(ctx, command);
}

}  // namespace

// The help line adds that the password comes from standard input.
VELL_CLI_COMMAND("login", std::string(kUsage) + "   (password on standard input)", RunLogin);

}  // namespace vell::cli
