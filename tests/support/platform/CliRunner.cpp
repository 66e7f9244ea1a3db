/*
 * Starts programs with posix_spawn. Standard input comes from scratch/stdin.txt or a held pipe,
 * standard output goes to scratch/stdout.txt, and standard error goes to scratch/stderr.txt or a
 * pseudo-terminal. Run and RunProgram spawn and collect in one call. Start returns the pid so a
 * test can call SendInput and EndsWithin first, and Finish must then follow to close held input,
 * reap the child and read the output. EndsWithin keeps the status it reaps in ended_, since a
 * reaped child cannot be waited for again, and Collect takes it from there.
 */
#include "support/platform/CliRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/platform/TempDir.h"

extern char** environ;

namespace vell::test {

namespace fs = std::filesystem;

CliRunner::CliRunner(fs::path scratch) : scratch_(std::move(scratch)) {}

// Closing the held input first lets a waiting program see end of input, and the reader thread is
// joined before the master it reads from is closed.
CliRunner::~CliRunner() {
    if (inputWrite_ >= 0) close(inputWrite_);
    if (terminalReader_.joinable()) terminalReader_.join();
    if (terminalMaster_ >= 0) close(terminalMaster_);
}

fs::path CliRunner::Program() { return BinaryFolder() / "vellstream-cli"; }

CliResult CliRunner::Run(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{Program().string()};
    // The option goes before the caller's arguments: {"list"} with config c.toml gives {cli,
    // --config, c.toml, list}.
    if (!config_.empty()) argv.insert(argv.end(), {"--config", config_.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, input);
}

CliResult CliRunner::RunProgram(const std::vector<std::string>& argv, const std::string& input) {
    // Every spawn truncates the same stdout and stderr files in scratch_, so only the latest run's
    // output survives.
    WriteFile(scratch_ / "stdin.txt", input);
    pid_t pid = Spawn(argv, false);
    return Collect(pid);
}

pid_t CliRunner::Start(const std::vector<std::string>& args, bool holdInput) {
    std::vector<std::string> argv{Program().string()};
    if (!config_.empty()) argv.insert(argv.end(), {"--config", config_.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    // With no held input the program reads this empty file and meets end of input at once.
    WriteFile(scratch_ / "stdin.txt", "");
    return Spawn(argv, holdInput);
}

CliResult CliRunner::Finish(pid_t pid) { return Collect(pid); }

void CliRunner::SendInput(const std::string& text) {
    // A program that has already ended must fail the write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t at = 0;
    // Partial writes are continued; any other failure, or no held input, ends the loop without
    // reporting it.
    while (inputWrite_ >= 0 && at < text.size()) {
        ssize_t n = write(inputWrite_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
}

bool CliRunner::EndsWithin(pid_t pid, std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
        int status = 0;
        // WNOHANG gives 0 while the program runs, so the loop polls every 5 ms until the deadline.
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            ended_[pid] = status;
            return true;
        }
        if (got < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

pid_t CliRunner::Spawn(const std::vector<std::string>& argv, bool holdInput) {
    // The environment: this process's, with the runner's variables over it.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : env_) vars[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn wants non-const char pointers, hence the copy; these vectors must outlive the
    // spawn call.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    fs::path in = scratch_ / "stdin.txt", out = scratch_ / "stdout.txt", err = scratch_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int inputRead = -1;
    if (holdInput) {
        int fds[2];
        // O_CLOEXEC keeps the write end out of the child, which would otherwise hold its own input
        // open and never see it end; dup2 onto 0 clears the flag for the read end.
        if (pipe2(fds, O_CLOEXEC) != 0) return 0;
        inputRead = fds[0];
        inputWrite_ = fds[1];
        posix_spawn_file_actions_adddup2(&actions, inputRead, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string slaveName;
    if (terminal_) {
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
        terminalMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminalMaster_ >= 0 && grantpt(terminalMaster_) == 0 && unlockpt(terminalMaster_) == 0)
            slaveName = ptsname(terminalMaster_);
    }
    // When the terminal could not be set up, standard error falls back to the file.
    if (!slaveName.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, slaveName.c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    // A name with a slash is run as a path; a bare name is searched on PATH by posix_spawnp.
    bool programPath = argv.at(0).find('/') != std::string::npos;
    int rc = programPath ? posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data())
                         : posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the read end is closed so only the child holds it.
    if (inputRead >= 0) close(inputRead);
    // A failed spawn gives 0, which Collect treats as no process.
    if (rc != 0) return 0;
    if (!slaveName.empty()) {
        // Read while the program runs: a full terminal buffer would stop it.
        terminalText_.clear();
        terminalReader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(terminalMaster_, buf, sizeof buf);
                if (n > 0) terminalText_.append(buf, static_cast<std::size_t>(n));
                else if (n < 0 && errno == EINTR) continue;
                else break;  // EIO once the program has closed its side
            }
        });
    }
    return pid;
}

CliResult CliRunner::Collect(pid_t pid) {
    CliResult r;
    // Closing the held input before waiting lets a program reading it finish; the wait could hang
    // otherwise.
    if (inputWrite_ >= 0) {
        close(inputWrite_);
        inputWrite_ = -1;
    }
    if (pid > 0) {
        int status = 0;
        // A status EndsWithin already reaped is used once and removed.
        if (auto seen = ended_.find(pid); seen != ended_.end()) {
            status = seen->second;
            ended_.erase(seen);
        } else {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
        // A program ended by a signal keeps status -1 and sets signal instead.
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    }
    // Joining the reader before taking terminalText_ means the thread has stopped appending to it.
    if (terminalReader_.joinable()) terminalReader_.join();
    if (terminalMaster_ >= 0) {
        close(terminalMaster_);
        terminalMaster_ = -1;
        r.err = terminalText_;
    } else {
        r.err = fs::exists(scratch_ / "stderr.txt") ? ReadFile(scratch_ / "stderr.txt") : "";
    }
    r.out = fs::exists(scratch_ / "stdout.txt") ? ReadFile(scratch_ / "stdout.txt") : "";
    return r;
}

// Returns empty text when Python's json module parses the text, otherwise the reason, including
// Python's error output.
std::string JsonProblem(const std::string& text, const fs::path& scratch) {
    // The system's own interpreter starts fastest; a version manager's shim takes seconds.
    std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // std::system goes through the shell only to test that the interpreter can be found.
    if (std::system(("command -v " + python + " >/dev/null 2>&1").c_str()) != 0) return "no python3";
    WriteFile(scratch / "check.json", text);
    // A runner of its own on this scratch folder overwrites stdin.txt, stdout.txt and stderr.txt
    // there, so a caller sharing the folder loses that output.
    CliRunner runner(scratch);
    // json.load refuses trailing text, so two documents in a row fail too.
    CliResult r = runner.RunProgram({python, "-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))",
                                     (scratch / "check.json").string()});
    return r.status == 0 ? std::string() : "not one JSON document: " + r.err;
}

}  // namespace vell::test
