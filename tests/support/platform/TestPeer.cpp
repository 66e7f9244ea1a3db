#include "support/platform/TestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vell::test {

TestPeer::TestPeer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server_.Get(".*", handler);
    // Posted bodies are read through a content reader: the library refuses form-encoded
    // bodies above 8 KB otherwise, and the client's raw uploads carry that content type.
    server_.Post(".*",
                 [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                     std::string body;
                     reader([&](const char* data, size_t length) {
                         body.append(data, length);
                         return true;
                     });
                     httplib::Request copy = req;
                     copy.body = std::move(body);
                     Handle(copy, res);
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test peer: no loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the loop runs, so the destructor would wait for ever on a
    // thread that started late (as on a loaded machine). The loop marks itself running first
    // thing and stays so until stopped.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestPeer::~TestPeer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void TestPeer::On(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

void TestPeer::Reply(const std::string& path, const std::string& xml) {
    On(path, [xml](const httplib::Request&, httplib::Response& res) { res.set_content(xml, "text/xml"); });
}

std::vector<CapturedRequest> TestPeer::Requests() {
    std::lock_guard lock(mutex_);
    return captured_;
}

std::size_t TestPeer::CountFor(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : captured_) n += r.path == path;
    return n;
}

void TestPeer::Handle(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        captured_.push_back({req.method, req.path, req.target, req.body, req.headers, req.params});
        auto it = handlers_.find(req.path);
        if (it != handlers_.end()) handler = it->second;
    }
    if (handler) {
        handler(req, res);
    } else {
        res.status = 404;
    }
}

int ClosedPort() {
    // Bound but never listening: connections are refused, and while the socket stays open no
    // other process can take the port. It stays open until the test program ends.
    static const int port = [] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("closed port: no socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(fd);
            throw std::runtime_error("closed port: no loopback port");
        }
        return static_cast<int>(ntohs(addr.sin_port));
    }();
    return port;
}

}  // namespace vell::test
