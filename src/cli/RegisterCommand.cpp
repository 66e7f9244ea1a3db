// "register": registers an account (an e-mail address or a mobile number) with the password from standard input.
#include <string>

#include "CredentialsCommand.h"
#include "service/CThreadRegister.h"
#include "service/ServiceMessages.h"

namespace vell::cli {
namespace {

const char kUsage[] = "register --user NAME [--json]";

int RunRegister(CliContext& ctx) {
    static const CredentialsCommand command{
        "register",
        kUsage,
        "registered",
        [](const std::string& user, const std::string& password,
           HWND window) -> std::unique_ptr<CThreadSendCredentials> {
            return std::make_unique<CThreadRegister>(user, password, window);
        },
        [](const NetTransport& t) { return ServiceMessages::Registration(t); },
        // The account exists at the service now: reported as made, whatever signal came meanwhile.
        true,
    };
    return RunCredentialsCommand(ctx, command);
}

}  // namespace

VELL_CLI_COMMAND("register", std::string(kUsage) + "   (password on standard input)", RunRegister);

}  // namespace vell::cli
