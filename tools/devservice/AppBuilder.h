#pragma once
// The simulated build: some time after an accepted upload, the app's manifest is decrypted to
// name the app, its picture is taken out, and the archive becomes the downloadable app file.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ServiceStore.h"

namespace devservice {

class AppBuilder {
public:
    using LogLine = std::function<void(const std::string&)>;
    AppBuilder(ServiceStore& store, LogLine log);
    ~AppBuilder();
    // Starts the worker; builds left pending by an earlier run are picked up.
    void Start();
    void Stop();
    // Wakes the worker after a new pending build was stored.
    void Notify();

    // The archive of an accepted upload, waiting for its build.
    std::filesystem::path AcceptedArchive(const std::string& contentId) const;
    // Builds one app now. Returns an error text, empty on success.
    std::string Build(const PendingBuild& pending);

private:
    void Work();

    ServiceStore& store_;
    LogLine log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace devservice
