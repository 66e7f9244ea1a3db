#pragma once
// The HTTP side of the development service: every address the client uses, the faults, and a
// one-line log of each request with secrets masked.
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "AppBuilder.h"
#include "FaultAdmin.h"
#include "ServiceOptions.h"
#include "ServiceStore.h"

namespace devservice {

class DevService {
public:
    explicit DevService(const ServiceOptions& options);
    ~DevService();
    // Binds to 127.0.0.1 (a free port for 0); returns the port, or -1.
    int Bind();
    // Serves until Stop. A Stop that comes first, even one before Serve starts, is kept.
    void Serve();
    void Stop();
    // The token a fault change must carry.
    const std::string& AdminToken() const { return admin_.Token(); }

    // A request target with password, digest and token values replaced by "***".
    static std::string MaskTarget(const std::string& target);

private:
    void Routes();
    void Log(const std::string& line);
    std::string BaseUrl() const;

    void Login(const httplib::Request& req, httplib::Response& res);
    void Register(const httplib::Request& req, httplib::Response& res);
    void Upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void UploadRequest(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void UploadArchive(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void AppList(const httplib::Request& req, httplib::Response& res);
    void Download(const httplib::Request& req, httplib::Response& res);
    void Picture(const httplib::Request& req, httplib::Response& res);
    void DeleteApp(const httplib::Request& req, httplib::Response& res);
    void VersionCheck(const httplib::Request& req, httplib::Response& res);
    void Merchant(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

    ServiceOptions options_;
    Faults faults_;
    ServiceStore store_;
    AppBuilder builder_;
    FaultAdmin admin_;
    std::string merchantKey_;
    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> serving_{false};
    std::atomic<bool> served_{false};
    std::mutex logMutex_;
    std::mutex busyMutex_;
    std::set<std::string> busyUploads_;
};

}  // namespace devservice
