#pragma once
// What "login" and "register" share: the account from --user, the password from standard input,
// one credentials task, and the service's status as the result.
#include <memory>
#include <string>

#include "CliCommand.h"
#include "platform/WinTypes.h"

namespace vell {
class CThreadSendCredentials;
class NetTransport;
}  // namespace vell

namespace vell::cli {

struct CredentialsCommand {
    const char* name;      // as typed, and at the start of every diagnostic
    const char* usage;     // after the program name
    const char* doneText;  // before the account in the result: "signed in as"
    std::unique_ptr<CThreadSendCredentials> (*makeTask)(const std::string& user, const std::string& password,
                                                        HWND window);
    std::string (*refusal)(const NetTransport& transport);  // the text beside a status other than "0"
    // Whether success means the account now exists at the service, so that an interruption that
    // came meanwhile no longer counts.
    bool makesAccount = false;
};

int RunCredentialsCommand(CliContext& ctx, const CredentialsCommand& command);

}  // namespace vell::cli
