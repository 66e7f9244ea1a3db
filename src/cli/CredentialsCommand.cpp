/*
 * Runs a credentials command described by a CredentialsCommand table: it parses --user and --json,
 * reads the password, builds the task through makeTask and waits on a TaskWindow for the task's
 * DoneMessage. It then reports the status held in the task's transport, with "0" taken as success.
 */
#include "CredentialsCommand.h"

#include <ostream>

#include "CliOptions.h"
#include "Interruption.h"
#include "JsonText.h"
#include "PasswordInput.h"
#include "TaskWindow.h"
#include "service/CThreadSendCredentials.h"

namespace vell::cli {

int RunCredentialsCommand(CliContext& ctx, const CredentialsCommand& command) {
    const std::string name = command.name;
    std::string error;
    auto opts = CliOptions::Parse(ctx.args, {"--user"}, {"--json"}, error);
    // --user is required; when it alone is missing, error is empty and only the usage line is
    // printed.
    if (!opts || !opts->Has("--user")) {
        ctx.err << "usage: vellstream-cli " << command.usage << (error.empty() ? "" : "\n" + TerminalText(error))
                << "\n";
        return kExitUsage;
    }
    // The password comes only from standard input, never from the arguments.
    auto password = PasswordInput::Read(ctx, "password: ");
    if (!password) {
        ctx.err << name << ": no password on standard input\n";
        return kExitUsage;
    }
    TaskWindow window;
    std::unique_ptr<CThreadSendCredentials> task = command.makeTask(opts->Get("--user"), *password, window.hwnd());
    if (task->Start() != 0) {
        ctx.err << name << ": could not start the request\n";
        return kExitFailed;
    }
    window.RunUntil(task->DoneMessage());
    const NetTransport& t = *task->transport();
    // Settles only on success of a command that creates the account, so a signal that came during
    // the request no longer makes the run count as stopped.
    if (command.makesAccount && t.signInStatus == "0") Interruption::Settle();
    // JSON is printed for any status; a refusal still goes to standard error and exits as a
    // failure.
    if (opts->Has("--json")) {
        ctx.out << "{\"status\": " << JsonString(t.signInStatus) << ", \"userId\": " << JsonString(t.userId) << "}\n";
    } else if (t.signInStatus == "0") {
        ctx.out << command.doneText << " " << TerminalText(opts->Get("--user")) << ", user id "
                << TerminalText(t.userId) << "\n";
    }
    if (t.signInStatus != "0") {
        ctx.err << name << ": status " << TerminalText(t.signInStatus) << ": " << TerminalText(command.refusal(t))
                << "\n";
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace vell::cli
