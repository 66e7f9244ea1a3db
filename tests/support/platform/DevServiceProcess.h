#pragma once
// Runs the built development service for a test: on a free loopback port, with a data folder
// of its own (or a given one), its log kept in a file. The process ends with the object, or
// with the thread that created it if the test program dies first.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/platform/TempDir.h"

namespace vell::test {

class DevServiceProcess {
public:
    // Starts the program from BinaryFolder() with the given switches (besides --port and
    // --data, which the helper adds). Throws std::runtime_error when it does not come up.
    explicit DevServiceProcess(std::vector<std::string> switches = {}, std::filesystem::path dataDir = {});
    ~DevServiceProcess();
    DevServiceProcess(const DevServiceProcess&) = delete;
    DevServiceProcess& operator=(const DevServiceProcess&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/", the form of the client's base URL setting.
    std::string baseUrl() const;
    const std::filesystem::path& dataDir() const { return dataDir_; }
    // Everything the service wrote to standard error so far, over every start.
    std::string log() const;
    // Waits until the log holds the text at least `times` times; a request's line is written
    // just after its reply went out. False after the timeout.
    bool WaitForLog(const std::string& text, size_t times = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Ends the process (SIGTERM, then SIGKILL after five seconds) and waits for it.
    void Stop();
    // The wait status of the last stop (as waitpid gives it); -1 before the first.
    int lastExitStatus() const { return lastExitStatus_; }
    // Starts it again with the same switches and data folder, on a new free port.
    void Restart();
    // Changes faults while it runs, e.g. "upload-budget=1000&fail-500=/apc.do" (form-encoded
    // pairs, posted with the token); false when the service refused the change.
    bool SetFaults(const std::string& query) const;
    // The token the service printed at its last start, which a fault change must carry.
    const std::string& adminToken() const { return adminToken_; }

private:
    void Start();

    std::vector<std::string> switches_;
    std::unique_ptr<TempDir> ownFolder_;
    std::filesystem::path dataDir_;
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    int port_ = -1;
    int lastExitStatus_ = -1;
    std::string adminToken_;
};

}  // namespace vell::test
