// The transport against a hostile or broken service: other schemes, replies that are too
// long, endless, deep or stalled, bodies that break their announced length, uploads cut by
// the service, and the user's stop request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/StopRequest.h"
#include "service/NetTransport.h"
#include "service/ServiceMessages.h"
#include "service/ServiceUrls.h"
#include "service/TransferGuard.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

// A loopback peer that speaks raw bytes: it reads a request's head and then runs its script
// on the connection, one connection at a time, so a reply can break every HTTP rule.
class RawPeer {
public:
    using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;

    // Binds port 0 on loopback so the system picks a free port, which getsockname then reads back.
    // Any failed step throws before the accept thread starts.
    explicit RawPeer(Script script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("raw peer: no loopback port");
        port_ = ntohs(addr.sin_port);
        // The accept loop starts last, once fd_ and port_ hold their values.
        thread_ = std::thread([this] { Loop(); });
    }
    // Setting stop_ ends the accept loop and any script that watches it. The join must come before
    // closing the listening socket, which the loop still polls.
    ~RawPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }
    int Port() const { return port_; }
    // Counts accepted connections; tests use it to tell how many attempts a client made.
    int Connections() const { return connections_; }

private:
    // Serves one connection at a time: a second client waits in the backlog of 8 until the script
    // for the first returns and the connection is closed.
    void Loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms poll lets the loop see stop_ soon after it is set.
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            // The request head is read before the script runs, so the script's reply follows the
            // client's request.
            ReadHead(c);
            script_(c, stop_);
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }
    // Reads 4 KiB at a time until the blank line that ends the head appears, the client closes, or
    // five seconds pass. What it read is discarded.
    static void ReadHead(int c) {
        std::string head;
        char buffer[4096];
        auto until = Clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
    }

    Script script_;
    int fd_ = -1;
    int port_ = 0;
    // Passed to scripts by reference so that an endless or stalled reply ends when the peer is
    // destroyed.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Returns false as soon as send fails or sends nothing, as happens once the client has hung up.
// MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Sends filler until the client hangs up or the peer ends.
void SendEndless(int fd, const std::atomic<bool>& stop, const std::string& block) {
    // The loop's only exits are a failed send or the peer's stop.
    while (!stop && SendAll(fd, block)) {}
}

// Keeps the connection open without sending, until the client hangs up or the peer ends.
void Stall(int fd, const std::atomic<bool>& stop) {
    char buffer[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // A readable socket whose recv returns 0 or less means the client closed. Any bytes it did
        // send are read and dropped.
        if (::poll(&p, 1, 20) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

// Every reply carries Connection: close, so a body with neither length nor chunking ends only when
// the peer closes the socket.
std::string Head(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "Connection: close\r\n\r\n"; }

std::string Chunk(const std::string& bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// No file in the folder other than the given names (a half-written file would show here).
std::vector<std::string> Leftovers(const std::filesystem::path& folder, std::vector<std::string> expected) {
    // An empty result means the folder holds nothing but the expected names.
    std::vector<std::string> extra;
    for (const auto& name : ListFolder(folder))
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    return extra;
}

class TransferLimitsTest : public ::testing::Test {
protected:
    // A five-second limit by default; a test that needs another limit calls UseTimeout again.
    void SetUp() override { UseTimeout(5); }
    void TearDown() override {
        // The next test then starts with no stop request and default settings.
        ClearStopRequest();
        SetCurrentSettings(Settings{});
    }
    // Points the service base at the fixture's peer and sets the time limit for transfers made
    // afterwards.
    void UseTimeout(int seconds) {
        Settings s;
        s.serviceBaseUrl = peer.Base();
        s.httpTimeoutSeconds = seconds;
        SetCurrentSettings(s);
    }

    test::TempDir dir;
    // The data home is the temporary folder for as long as the fixture lives.
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    test::TestPeer peer;
};

TEST(TransferGuardTest, OnlyHttpAndHttpsAddressesAreAllowed) {
    struct Case {
        std::string address;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8080/vell/login.do?x=1", true},
        {"HTTPS://example.com/a", true},
        {"localhost:8080/x", true},  // no scheme: libcurl takes it as http
        {"file:///etc/hostname", false},
        {"FILE:///etc/hostname", false},
        {"gopher://127.0.0.1:70/_raw", false},
        {"ftp://127.0.0.1/x", false},
        {"ftp.example.com/x", false},  // libcurl would guess ftp
        {"dict://127.0.0.1:11211/stat", false},
        {"scp://host/x", false},
        {"", false},
    };
    // The scheme check ignores case. An address without a scheme passes only when it does not look
    // like one libcurl would give another scheme, and an empty address fails.
    for (const auto& c : cases) EXPECT_EQ(TransferGuard::IsAllowedAddress(c.address), c.allowed) << c.address;
}

// Every entry point refuses the other schemes before any connection is made. The raw peer and the
// test peer both end up untouched.
TEST_F(TransferLimitsTest, OtherSchemesAreRefusedBeforeAnythingIsFetched) {
    // The raw peer would answer anything that connected, so its connection count of zero shows
    // that nothing did.
    RawPeer raw([](int fd, const std::atomic<bool>&) { SendAll(fd, Head("Content-Length: 2\r\n") + "ok"); });
    const std::string secret = "secret-bytes-of-a-local-file";
    test::WriteFile(dir / "secret.txt", secret);
    const std::string addresses[] = {
        "file://" + (dir / "secret.txt").string(),
        "gopher://127.0.0.1:" + std::to_string(raw.Port()) + "/_PING",
        "ftp://127.0.0.1:" + std::to_string(raw.Port()) + "/secret.txt",
        "dict://127.0.0.1:" + std::to_string(raw.Port()) + "/stat",
    };
    for (const auto& address : addresses) {
        NetTransport status;
        // -1, with the refused-address status and a failure text naming the two allowed schemes.
        EXPECT_EQ(status.RequestStatus(address), -1) << address;
        EXPECT_EQ(status.requestStatus, NetTransport::kStatusRefusedAddress) << address;
        EXPECT_NE(status.failure.find("only http and https"), std::string::npos) << address;
        // The deletion message for a refused address does not include the server error-code text.
        EXPECT_EQ(ServiceMessages::Deletion(status.requestStatus, status.clientOutcome).find("服务器错误代码"),
                  std::string::npos);

        NetTransport version;
        EXPECT_EQ(version.RequestVersion(address), "") << address;

        // Sign-in at a base address of another scheme.
        NetTransport login;
        // The login address is built from a base of the refused scheme, so the sign-in call meets
        // the same check.
        EXPECT_EQ(login.SendCredentials(ServiceUrls::ForBase(address + "/").login, "u", "p"), -1);
        EXPECT_EQ(login.signInStatus, NetTransport::kStatusRefusedAddress) << address;

        test::MessageSink sink;
        TransferOwner owner{sink.hwnd(), 1, 0, 0};
        NetTransport t(&owner);
        EXPECT_EQ(t.DownloadWithProgress(address, dir / "a.tmp"), -1) << address;
        // No target file is created, not even an empty one.
        EXPECT_FALSE(Exists(dir / "a.tmp")) << address;
        EXPECT_EQ(t.DownloadWithoutProgress(address, dir / "b.png"), -1) << address;
        EXPECT_FALSE(Exists(dir / "b.png")) << address;
        // An upload of the local file to such an address is refused as well.
        EXPECT_EQ(t.UpFile(address, dir / "secret.txt", dir / "reply.xml", false), -1) << address;
    }
    EXPECT_EQ(raw.Connections(), 0);
    EXPECT_TRUE(peer.Requests().empty());
}

// An http address that redirects to a file address must never bring that file's bytes into a
// target.
TEST_F(TransferLimitsTest, RedirectsToOtherSchemesFetchNothing) {
    const std::string secret = "secret-bytes-of-a-local-file";
    test::WriteFile(dir / "secret.txt", secret);
    const std::string target = "file://" + (dir / "secret.txt").string();
    peer.On("/moved", [target](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", target);
        res.set_content("", "text/plain");
    });
    test::MessageSink sink;
    TransferOwner owner{sink.hwnd(), 1, 0, 0};
    NetTransport t(&owner);
    // The download may fail with any non-zero result, but the target never holds the secret.
    EXPECT_NE(t.DownloadWithProgress(peer.Base() + "moved", dir / "a.tmp"), 0);
    EXPECT_EQ(test::ReadFile(dir / "a.tmp").find(secret), std::string::npos);
    EXPECT_EQ(t.DownloadWithoutProgress(peer.Base() + "moved", dir / "b.png"), -1);
    EXPECT_FALSE(Exists(dir / "b.png"));
    NetTransport status;
    EXPECT_EQ(status.RequestStatus(peer.Base() + "moved"), -1);
    // The status request reports the redirect's own code, 302, instead of following it.
    EXPECT_EQ(status.requestStatus, "302");
}

// A half body ends in -2. Extra bytes past the length are cut off and leave a complete file.
// Chunks past the length give -1 with the file at the announced size. An endless body with no
// length gives -2 and an empty file.
TEST_F(TransferLimitsTest, DownloadNeverKeepsMoreThanTheAnnouncedLength) {
    const std::string body(100000, 'b');
    const std::string half = body.substr(0, body.size() / 2);
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    struct Case {
        const char* what;
        RawPeer::Script reply;
        int result;
        std::size_t fileSize;
    } cases[] = {
        {"half of the announced length, then the end",
         [&](int fd, const std::atomic<bool>&) { SendAll(fd, Head(length) + half); }, -2, half.size()},
        {"twice the announced length",
         [&](int fd, const std::atomic<bool>&) { SendAll(fd, Head(length) + body + body); }, 0, body.size()},
        {"chunks past the announced length",
         [&](int fd, const std::atomic<bool>& stop) {
             SendAll(fd, Head(length + "Transfer-Encoding: chunked\r\n"));
             SendEndless(fd, stop, Chunk(std::string(65536, 'c')));
         },
         -1, body.size()},
        {"endless without a length",
         [&](int fd, const std::atomic<bool>& stop) {
             SendAll(fd, Head(""));
             SendEndless(fd, stop, std::string(65536, 'e'));
         },
         -2, 0},
        {"endless chunks without a length",
         [&](int fd, const std::atomic<bool>& stop) {
             SendAll(fd, Head("Transfer-Encoding: chunked\r\n"));
             SendEndless(fd, stop, Chunk(std::string(65536, 'e')));
         },
         -2, 0},
    };
    for (const auto& c : cases) {
        RawPeer raw(c.reply);
        test::MessageSink sink;
        TransferOwner owner{sink.hwnd(), 7, 0, 0};
        NetTransport t(&owner);
        auto target = dir / "app.apk.tmp";
        EXPECT_EQ(t.DownloadWithProgress(raw.Url("app.apk"), target), c.result) << c.what;
        EXPECT_EQ(FileSize(target).value_or(99), c.fileSize) << c.what;
        // The -2 cases are tried four times, one connection each; the others make a single
        // attempt.
        EXPECT_EQ(raw.Connections(), c.result == -2 ? 4 : 1) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(test::ReadFile(target), body);
            EXPECT_TRUE(t.failure.empty());
        } else {
            EXPECT_FALSE(t.failure.empty()) << c.what;
        }
        sink.Drain();
        auto progress = sink.Of(WM_TRANSFER_PROGRESS);
        ASSERT_FALSE(progress.empty()) << c.what;
        // Progress starts at 0 and never exceeds 100, even when the peer sends more than it
        // announced.
        EXPECT_EQ(progress.front().wParam, 0u) << c.what;
        for (const auto& m : progress) EXPECT_LE(m.wParam, 100u) << c.what;
    }
}

// A reply that is complete but followed by filler past the cap, an endless reply, and a deeply
// nested reply must all count as no reply for each of the three reply readers.
TEST_F(TransferLimitsTest, RepliesPastTheirCapAreNoReplies) {
    const std::string status0 = "<Response><status>0</status><userid>5</userid></Response>";
    // Without the cap each of these would give status 0: the document is complete before
    // the filler.
    const std::string filler(TransferGuard::kStatusReplyBytes + 10, ' ');
    std::string deep = "<Response><status>0</status>";
    // Appends 60,000 unclosed a elements after a complete status element.
    for (int i = 0; i < 60000; ++i) deep += "<a>";
    struct Case {
        const char* what;
        RawPeer::Script reply;
    } cases[] = {
        {"huge with its length",
         [&](int fd, const std::atomic<bool>&) {
             std::string b = status0 + filler;
             SendAll(fd, Head("Content-Length: " + std::to_string(b.size()) + "\r\n") + b);
         }},
        {"endless",
         [&](int fd, const std::atomic<bool>& stop) {
             SendAll(fd, Head("") + status0);
             SendEndless(fd, stop, std::string(65536, ' '));
         }},
        {"deep", [&](int fd, const std::atomic<bool>&) { SendAll(fd, Head("") + deep); }},
    };
    for (const auto& c : cases) {
        RawPeer raw(c.reply);
        auto started = Clock::now();
        NetTransport status;
        // -1 with status text -1 for the status request, -100 and no user id for sign-in, and an
        // empty string for the version.
        EXPECT_EQ(status.RequestStatus(raw.Url("del")), -1) << c.what;
        EXPECT_EQ(status.requestStatus, "-1") << c.what;
        NetTransport login;
        EXPECT_EQ(login.SendCredentials(ServiceUrls::ForBase(raw.Url("")).login, "u", "p"), -1) << c.what;
        EXPECT_EQ(login.signInStatus, "-100") << c.what;
        EXPECT_EQ(login.userId, "") << c.what;
        NetTransport version;
        EXPECT_EQ(version.RequestVersion(raw.Url("v")), "") << c.what;
        // Cut at the cap, not at the five-second limit of each of the three requests.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << c.what;
    }
}

// An endless list reply stops at its cap and leaves the earlier file untouched. A short reply from
// the test peer then replaces that file in place.
TEST_F(TransferLimitsTest, ListAndPictureDownloadsStopAtTheirCapWithoutAHalfFile) {
    const std::string list = "<Response><AppList/></Response>";
    RawPeer raw([&](int fd, const std::atomic<bool>& stop) {
        SendAll(fd, Head("") + list);
        SendEndless(fd, stop, std::string(65536, ' '));
    });
    auto folder = dir / "config";
    // Writes an earlier list that the failed download must leave exactly as it is.
    test::WriteFile(folder / "PublishedApp.xml", "earlier list");
    NetTransport t;
    EXPECT_EQ(t.DownloadWithoutProgress(raw.Url("list"), folder / "PublishedApp.xml"), -1);
    EXPECT_NE(t.failure.find("longer than allowed"), std::string::npos) << t.failure;
    // The earlier file stays as it was, and nothing half-written lies beside it.
    EXPECT_EQ(test::ReadFile(folder / "PublishedApp.xml"), "earlier list");
    EXPECT_EQ(Leftovers(folder, {"PublishedApp.xml"}), std::vector<std::string>{});

    peer.Reply("/list", list);
    // Against a reply within the cap the same call returns 0, and the list takes the old file's
    // place with no extra file beside it.
    EXPECT_EQ(t.DownloadWithoutProgress(peer.Base() + "list", folder / "PublishedApp.xml"), 0);
    EXPECT_EQ(test::ReadFile(folder / "PublishedApp.xml"), list);
    EXPECT_EQ(Leftovers(folder, {"PublishedApp.xml"}), std::vector<std::string>{});
}

// With a one-second limit, a status reply that stalls after a few bytes and a download that stalls
// after its head both end with a failure text.
TEST_F(TransferLimitsTest, StalledTransfersEndAtTheTimeLimit) {
    UseTimeout(1);
    struct Case {
        const char* what;
        std::string head;
        bool download;
        int result;
    } cases[] = {
        {"status reply that stops after a few bytes", Head("Content-Length: 500\r\n") + "<Response>", false, -1},
        {"download that stops after its head", Head("Content-Length: 500\r\n"), true, -2},
    };
    for (const auto& c : cases) {
        RawPeer raw([&](int fd, const std::atomic<bool>& stop) {
            SendAll(fd, c.head);
            Stall(fd, stop);
        });
        auto started = Clock::now();
        test::MessageSink sink;
        TransferOwner owner{sink.hwnd(), 1, 0, 0};
        NetTransport t(&owner);
        int result =
            c.download ? t.DownloadWithProgress(raw.Url("app"), dir / "app.tmp") : t.RequestStatus(raw.Url("del"));
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_FALSE(t.failure.empty()) << c.what;
        // Each attempt ends within seconds of a one-second limit, instead of never.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(c.download ? 30 : 10)) << c.what;
    }
}

// For example, UploadReply("1", 10) gives a payload with StatusCode 1 and Offset 10.
std::string UploadReply(const std::string& status, std::uint64_t offset) {
    return "<Response><Payload><StatusCode>" + status + "</StatusCode><Offset>" + std::to_string(offset) +
           "</Offset></Payload></Response>";
}

// An HTTP error on step one stops the upload before step two, whatever body comes with the error.
TEST_F(TransferLimitsTest, StepTwoFollowsOnlyAStepOneTheServiceAnswered) {
    test::WriteFile(dir / "app" / "uploadRequest.xml", "<Request/>");
    test::WriteFile(dir / "app" / "1_A.zip", "PK-archive");
    struct Case {
        int http;
        std::string body;
    } cases[] = {{500, UploadReply("1", 0)}, {404, "<html>not here</html>"}, {503, ""}};
    for (const auto& c : cases) {
        peer.On("/uploadEbooksZip.do",
                [http = c.http, body = c.body](const httplib::Request& req, httplib::Response& res) {
                    // Only step one, marked style=1, gets the error code. A step two would be
                    // answered with status 1 and offset 10, which would show up in the request
                    // count.
                    if (req.get_param_value("style") == "1") res.status = http;
                    res.set_content(req.get_param_value("style") == "1" ? body : UploadReply("1", 10), "text/xml");
                });
        std::size_t before = peer.Requests().size();
        TransferOwner owner{nullptr, 0, 10, 0};
        NetTransport t(&owner);
        EXPECT_EQ(t.UpFiles(dir / "app" / "1_A.zip", ServiceUrls::FromSettings().upload,
                            dir / "app" / "uploadRequest.xml", "1_A"),
                  -1)
            << c.http;
        EXPECT_EQ(t.uploadStatus, "-1") << c.http;
        // One request per case, and it is the step-one target, so step two was never sent.
        ASSERT_EQ(peer.Requests().size(), before + 1) << c.http;
        EXPECT_EQ(peer.Requests().back().target, "/uploadEbooksZip.do?ver=0.1.0&style=1");
    }
}

// These content ids are refused before any request is made, even though the service here would
// accept an upload at once.
TEST_F(TransferLimitsTest, AContentIdWithoutAQueryFormSendsNothing) {
    test::WriteFile(dir / "app" / "uploadRequest.xml", "<Request/>");
    test::WriteFile(dir / "app" / "A.zip", "PK-archive");
    // A service that would accept at once: the old way reported its "1" without the archive.
    peer.Reply("/uploadEbooksZip.do", UploadReply("1", 10));
    for (std::string contentId : {"\xF0\x9F\x98\x80_ABC", "12_\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}) {
        TransferOwner owner{nullptr, 0, 10, 0};
        NetTransport t(&owner);
        EXPECT_EQ(t.UpFiles(dir / "app" / "A.zip", ServiceUrls::FromSettings().upload,
                            dir / "app" / "uploadRequest.xml", contentId),
                  -1);
        EXPECT_EQ(t.uploadStatus, "-1");
        EXPECT_FALSE(t.failure.empty());
    }
    // No request reached the peer for any of the three ids.
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(TransferLimitsTest, UploadProgressShowsWhatTheServiceKept) {
    std::string archive(1 << 20, 'z');
    test::WriteFile(dir / "app" / "1_A.zip", archive);
    test::WriteFile(dir / "app" / "uploadRequest.xml", "<Request/>");
    // For the cut case, 300000 * 100 / 1048576 is 28 in integer division, so the last progress
    // shown is 28.
    struct Case {
        const char* what;
        std::string status;
        std::size_t kept;  // what the service says it holds after step 2
        WPARAM last;       // the last percentage shown; 0 when only "below 100" is known
    } cases[] = {
        {"accepted", "1", archive.size(), 100},
        {"cut by the service after 300000 bytes", "-1", 300000, 300000 * 100 / archive.size()},
        {"all bytes read, but not kept", "-1", 0, 0},
        {"another status with everything held", "3", archive.size(), 99},
    };
    for (const auto& c : cases) {
        peer.On("/uploadEbooksZip.do",
                [status = c.status, kept = c.kept](const httplib::Request& req, httplib::Response& res) {
                    bool step1 = req.get_param_value("style") == "1";
                    // Step one always answers status 0 with offset 0, so every case goes on to
                    // step two.
                    res.set_content(step1 ? UploadReply("0", 0) : UploadReply(status, kept), "text/xml");
                });
        test::MessageSink sink;
        TransferOwner owner{sink.hwnd(), 3, archive.size(), 0};
        NetTransport t(&owner);
        t.UpFiles(dir / "app" / "1_A.zip", ServiceUrls::FromSettings().upload, dir / "app" / "uploadRequest.xml",
                  "1_A");
        EXPECT_EQ(t.uploadStatus, c.status) << c.what;
        sink.Drain();
        auto progress = sink.Of(WM_TRANSFER_PROGRESS);
        ASSERT_FALSE(progress.empty()) << c.what;
        // A last of 0 skips the exact check. Every status other than 1 also requires each
        // percentage to stay below 100.
        if (c.last) {
            EXPECT_EQ(progress.back().wParam, c.last) << c.what;
        }
        if (c.status != "1") {
            for (const auto& m : progress) EXPECT_LT(m.wParam, 100u) << c.what;
        }
        // Removes the reply file of this upload so the next case cannot find it.
        std::filesystem::remove(NetTransport::UploadReplyPath());
    }
}

// With a stop already requested, each transfer returns -1 long before the trickling peer would
// finish.
TEST_F(TransferLimitsTest, AStopRequestAbortsTransfers) {
    // A service that trickles: without the stop each transfer would run for many seconds.
    RawPeer raw([](int fd, const std::atomic<bool>& stop) {
        // The loop alone would take 1000 × 10 ms, ten seconds, to send its first thousand bytes of
        // the 100,000 announced.
        SendAll(fd, Head("Content-Length: 100000\r\n"));
        for (int i = 0; i < 1000 && !stop && SendAll(fd, "x"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    test::WriteFile(dir / "src.bin", std::string(1000, 's'));
    // The stop is set before any transfer starts; TearDown clears it for the next test.
    RequestStop();
    auto started = Clock::now();
    test::MessageSink sink;
    TransferOwner owner{sink.hwnd(), 1, 1000, 0};
    NetTransport t(&owner);
    EXPECT_EQ(t.DownloadWithProgress(raw.Url("app"), dir / "app.tmp"), -1);
    // The download's failure text is exactly "stopped".
    EXPECT_EQ(t.failure, "stopped");
    EXPECT_EQ(t.DownloadWithoutProgress(raw.Url("pic"), dir / "pic.png"), -1);
    EXPECT_FALSE(Exists(dir / "pic.png"));
    EXPECT_EQ(t.UpFile(raw.Url("up"), dir / "src.bin", dir / "reply.xml", false), -1);
    NetTransport status;
    EXPECT_EQ(status.RequestStatus(raw.Url("del")), -1);
    // All four calls together finish within five seconds.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    // One attempt each, not four downloads.
    EXPECT_LE(raw.Connections(), 4);
}

}  // namespace
}  // namespace vell
