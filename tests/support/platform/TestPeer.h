#pragma once
// A loopback HTTP peer for the service tests: it records every request and answers with
// handlers the test scripts, per path.
#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vell::test {

struct CapturedRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query exactly as sent
    std::string body;
    httplib::Headers headers;
    httplib::Params params;  // decoded query values
};

class TestPeer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TestPeer();
    ~TestPeer();

    // Answers requests for this exact path (any method). Unscripted paths get 404.
    void On(const std::string& path, Handler handler);
    // Answers with an XML body and code 200.
    void Reply(const std::string& path, const std::string& xml);
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int Port() const { return port_; }
    std::vector<CapturedRequest> Requests();
    std::size_t CountFor(const std::string& path);

private:
    void Handle(const httplib::Request& req, httplib::Response& res);
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<CapturedRequest> captured_;
};

// A loopback port that refuses connections: nothing listens on it, and it stays reserved for
// this test program, so another process cannot start listening there meanwhile.
int ClosedPort();

}  // namespace vell::test
