/*
 * Launches the development service with fork and execv on port 0, so the service picks a free
 * port. Its standard output is read through a pipe until the two lines naming the port and the
 * admin token arrive. Standard error goes to a log file opened for appending, so the log keeps
 * every start and WaitForLog can search it. Stop terminates and reaps the child. Restart reruns
 * Start with the same switches and data folder, giving a new port and token that SetFaults then
 * uses.
 */
#include "support/platform/DevServiceProcess.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace vell::test {

DevServiceProcess::DevServiceProcess(std::vector<std::string> switches, std::filesystem::path dataDir)
    : switches_(std::move(switches)), ownFolder_(std::make_unique<TempDir>()) {
    // The own folder is always made, because it holds the log even when the caller gives a data
    // folder.
    dataDir_ = dataDir.empty() ? ownFolder_->path() / "data" : dataDir;
    logFile_ = ownFolder_->path() / "devservice.log";
    Start();
}

DevServiceProcess::~DevServiceProcess() { Stop(); }

std::string DevServiceProcess::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string DevServiceProcess::log() const { return ReadFile(logFile_); }

bool DevServiceProcess::WaitForLog(const std::string& text, size_t times, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string all = log();
        size_t found = 0;
        // Matches are counted without overlap: "aa" in "aaaa" counts 2.
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++found;
        if (found >= times) return true;
        // The count is checked before the deadline, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void DevServiceProcess::Start() {
    // The service cuts connections on purpose; a test writing to one must get an error, not die.
    signal(SIGPIPE, SIG_IGN);
    auto program = BinaryFolder() / "vellstream-devservice";
    std::vector<std::string> args = {program.string(), "--port", "0", "--data", dataDir_.string()};
    args.insert(args.end(), switches_.begin(), switches_.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    int logFd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) throw std::runtime_error("cannot open the service log file");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test program that dies without its destructors must not leave the service behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl ran, the death signal will never come, so the child
        // exits instead of running on.
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child dies, ending the wait
    // early.
    close(out[1]);
    close(logFd);
    if (pid_ < 0) {
        close(out[0]);
        throw std::runtime_error("fork failed");
    }
    // The first line names the port: "listening on 127.0.0.1:PORT"; the second the token of
    // fault changes: "admin token: HEX".
    std::string line;
    auto complete = [&] {
        auto first = line.find('\n');
        return first != std::string::npos && line.find('\n', first + 1) != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls in 100 ms slices for up to ten seconds until two full lines are in.
    while (!complete() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[256];
        ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    const std::string tokenPrefix = "\nadmin token: ";
    auto token = line.find(tokenPrefix);
    if (line.rfind(prefix, 0) != 0 || !complete() || token == std::string::npos) {
        Stop();
        throw std::runtime_error("the development service did not start: " + line + log());
    }
    port_ = std::stoi(line.substr(prefix.size()));
    token += tokenPrefix.size();
    adminToken_ = line.substr(token, line.find('\n', token) - token);
}

void DevServiceProcess::Stop() {
    // A stopped or never started process is skipped, so the destructor after an explicit Stop does
    // nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The raw wait status is kept, not the exit code.
    lastExitStatus_ = status;
    pid_ = -1;
}

void DevServiceProcess::Restart() {
    Stop();
    Start();
}

bool DevServiceProcess::SetFaults(const std::string& query) const {
    // A new client per call targets the current port, which changes on Restart; a failed
    // connection gives no result and so false.
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post("/admin/faults", "token=" + adminToken_ + "&" + query, "application/x-www-form-urlencoded");
    return res && res->status == 200;
}

}  // namespace vell::test
