#pragma once
// Runs vellstream-cli (or any program) the way a script would: an argument vector without a
// shell, standard input from a text, standard output and error captured. A run can also be
// started and ended later, to interrupt it, and its standard error can be a terminal.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vell::test {

struct CliResult {
    int status = -1;  // the exit status, or -1 when it ended by a signal
    int signal = 0;   // the signal that ended it, if one did
    std::string out, err;
};

class CliRunner {
public:
    // Output files and the input go to `scratch`, which must exist.
    explicit CliRunner(std::filesystem::path scratch);
    ~CliRunner();
    CliRunner(const CliRunner&) = delete;
    CliRunner& operator=(const CliRunner&) = delete;

    // "--config FILE" before every command from now on.
    void UseConfig(std::filesystem::path file) { config_ = std::move(file); }
    // A variable for the programs started from now on, on top of this process's environment.
    void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
    // Standard error on a pseudo-terminal instead of a file.
    void ErrorOnTerminal(bool on) { terminal_ = on; }

    // vellstream-cli with these arguments.
    CliResult Run(const std::vector<std::string>& args, const std::string& input = "");
    // Any program, found on PATH when the name has no slash.
    CliResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

    // Starts vellstream-cli without waiting; 0 when it could not start. Standard input stays
    // open (and empty) until Finish when `holdInput` is set, so a command reading it waits.
    pid_t Start(const std::vector<std::string>& args, bool holdInput = false);
    // Writes to the held standard input of the program Start began.
    void SendInput(const std::string& text);
    // Whether the program Start began ends within the time, its standard input still held.
    // A program that has not ended by then is left running.
    bool EndsWithin(pid_t pid, std::chrono::milliseconds time);
    // Waits for the program Start began and collects its output.
    CliResult Finish(pid_t pid);

    static std::filesystem::path Program();

private:
    pid_t Spawn(const std::vector<std::string>& argv, bool holdInput);
    CliResult Collect(pid_t pid);

    std::filesystem::path scratch_;
    std::filesystem::path config_;
    std::map<std::string, std::string> env_;
    bool terminal_ = false;
    int inputWrite_ = -1;  // the write end of a held standard input
    int terminalMaster_ = -1;
    std::string terminalText_;  // what the terminal received, read while the program runs
    std::thread terminalReader_;
    std::map<pid_t, int> ended_;  // wait statuses of programs EndsWithin saw end
};

// Whether the text is exactly one JSON document (checked by Python's parser); empty when it
// is, else why not. "python3" missing gives "no python3".
std::string JsonProblem(const std::string& text, const std::filesystem::path& scratch);

}  // namespace vell::test
