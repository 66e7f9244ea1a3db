#pragma once
// Command line of the development service and the faults it injects.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devservice {

// Faults that can change while the service runs (switches at start, the admin address later).
struct FaultSettings {
    long long uploadBudget = 0;     // bytes of an upload body taken per request; 0 = no limit
    std::set<std::string> fail500;  // request paths answered with HTTP 500
    bool noContentLength = false;   // app downloads sent without Content-Length
    long long delayMs = 0;          // every reply waits this long
    std::set<std::string> inactive; // account names not yet activated ("*" = every account)
    std::set<std::string> expired;  // account names whose right has expired ("*" = every one)
    std::string newerClient;        // address of a newer client; empty = this client is current
    std::string refuseUploads;      // status every step 2 answers with, nothing taken; empty = off
};

// A status --refuse-uploads may answer with: an optional "-" and one to nine digits, not "1"
// (that would be an acceptance).
bool IsRefusalStatus(const std::string& text);

class Faults {
public:
    explicit Faults(FaultSettings settings) : settings_(std::move(settings)) {}
    FaultSettings Get() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    template <typename F>
    void Change(F change) {
        std::lock_guard lock(mutex_);
        change(settings_);
    }

private:
    mutable std::mutex mutex_;
    FaultSettings settings_;
};

struct ServiceOptions {
    int port = 8080;
    std::filesystem::path dataDir;
    // The client's default shared pass phrase for the merchant request.
    std::string merchantPassphrase = "vell2013merchant";
    long long buildDelayMs = 3000;
    std::vector<long long> bought;  // app ids marked as bought at start
    // An upload announcing more is refused, whatever the client would send.
    long long maxUploadBytes = 2LL << 30;
    FaultSettings faults;
};

// Parses the arguments after the program name. On a usage error, returns nothing and sets
// error to a clear line.
std::optional<ServiceOptions> ParseOptions(const std::vector<std::string>& args, std::string& error);
std::string UsageText();
// $XDG_DATA_HOME/vellstream-devservice, else ~/.local/share/vellstream-devservice.
std::filesystem::path DefaultDataDir();

}  // namespace devservice
