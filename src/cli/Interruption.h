#pragma once
// Ctrl-C, SIGTERM and a closed terminal. The signals are taken by a thread of their own: it
// asks the running task to stop (RequestStop), so the command ends early and removes what it
// had half made, and main exits with 128 + the signal's number. A command that does not end
// within a few seconds, or a second signal, ends the process at once after the registered
// clean-ups have run.
//
// A command whose result is recorded (the app stored, the file in place) settles: from then on
// it ends as a success, with its output, whatever signal comes or came without stopping it, so
// that a script never retries what was done.
#include <functional>

namespace vell::cli {

class Interruption {
public:
    // Before any other thread starts: every thread made later inherits the blocked signals.
    static void Install();
    // The signal that arrived, or 0; 0 too once the command has settled.
    static int Signal();
    // 128 + the signal.
    static int ExitStatus();

    // The command's result is recorded: later signals are ignored, one that came before no
    // longer counts, and no clean-up runs any more. Once called, the process is not ended by
    // a signal; when a forced end was already under way, this does not return.
    static void Settle();
    static bool Settled();

    // For tests that must signal a command at a given moment of its work: when the variable
    // VELLSTREAM_TEST_PAUSE_AT names `moment`, the process stops itself there (SIGSTOP) until
    // it is continued. Does nothing otherwise.
    static void PauseForTest(const char* moment);

    // Registers what must go when the process is ended at once (a half-made folder, a
    // terminal without echo) for as long as the object lives. With `immediately`, a signal
    // during that time ends the process at once: for a wait nothing else would end, such as
    // a password typed at the terminal.
    class Cleanup {
    public:
        explicit Cleanup(std::function<void()> action, bool immediately = false);
        ~Cleanup();
        Cleanup(const Cleanup&) = delete;
        Cleanup& operator=(const Cleanup&) = delete;

    private:
        int id_;
        bool immediately_;
    };
};

}  // namespace vell::cli
