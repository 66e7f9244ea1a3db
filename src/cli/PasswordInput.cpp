/*
 * Reads one password line from ctx.in. Only when ctx.in is std::cin on a terminal does it prompt
 * on ctx.err and read with echo off. It restores the saved settings afterwards, and also from the
 * forced-end cleanup.
 */
#include "PasswordInput.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "Interruption.h"

namespace vell::cli {

std::optional<std::string> PasswordInput::Read(CliContext& ctx, const std::string& prompt) {
    bool terminal = &ctx.in == &std::cin && isatty(STDIN_FILENO);
    termios saved{};
    // If the settings cannot be read, the input is handled as piped: no prompt and no restore.
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        ctx.err << prompt << std::flush;
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    } else {
        terminal = false;
    }
    std::string line;
    bool got;
    {
        // Nothing ends a wait for typing: Ctrl-C ends the process at once, echo restored.
        Interruption::Cleanup onForcedEnd(
            [terminal, saved] {
                if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
            },
            true);
        got = static_cast<bool>(std::getline(ctx.in, line));
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // Ends the prompt line, since the typed Enter was not echoed.
        ctx.err << "\n";
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace vell::cli
