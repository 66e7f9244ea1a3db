/*
 * Exercises NetTransport and its URL helpers against a local TestPeer. Each fixture test points
 * the current Settings at the peer with a five-second timeout, restores the defaults afterwards,
 * and sends XDG_DATA_HOME into a temporary folder. Sign-in and registration are judged by the
 * query the peer records and by the status and user id the transport keeps. Status and version
 * requests are judged by the value left or returned. Downloads and uploads are judged by the files
 * written, the requests seen and the WM_TRANSFER_PROGRESS messages a MessageSink collects, while
 * ClosedUrl provokes a failed connection.
 */
#include "service/NetTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <regex>

#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/Digest.h"
#include "platform/TextEncoding.h"
#include "service/ServiceMessages.h"
#include "service/ServiceUrls.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

namespace vell {
namespace {

using test::TestPeer;

// Members are built in declaration order, so dir and dataHome exist before peer, and peer is
// destroyed first.
class NetTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s;
        s.serviceBaseUrl = peer.Base();
        s.httpTimeoutSeconds = 5;
        // Requests built from ServiceUrls::FromSettings reach the peer because its address is the
        // base set here.
        SetCurrentSettings(s);
    }
    // Restores the default settings so a later test does not inherit the address of a peer that
    // ends with this fixture.
    void TearDown() override { SetCurrentSettings(Settings{}); }

    std::string Url(const std::string& path) { return peer.Base() + path; }
    // An address on the port test::ClosedPort gives, used wherever a test needs a connection that
    // fails.
    std::string ClosedUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/" + path;
    }

    test::TempDir dir;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    TestPeer peer;
};

// ForBase appends each path to the base as given; this base already ends in a slash, and none is
// doubled in the results.
TEST(ServiceUrlsTest, EveryAddressIsTheBaseFollowedByItsPath) {
    auto u = ServiceUrls::ForBase("http://h:8080/");
    EXPECT_EQ(u.login, "http://h:8080/vell/login.do?ver=1.0.0&LoginType=book");
    EXPECT_EQ(u.registration, "http://h:8080/vell/register.do?ver=1.0.0");
    EXPECT_EQ(u.upload, "http://h:8080/uploadEbooksZip.do?ver=0.1.0&style=");
    EXPECT_EQ(u.appList, "http://h:8080/vell/listapp.do?ver=1.0.0&vellstreamun=");
    EXPECT_EQ(u.versionCheck, "http://h:8080/vell/vercontrol.do?ver=1.0.0&code=vellstream");
    EXPECT_EQ(u.merchantAccount, "http://h:8080/apc.do");
}

// Letters, digits and -_.~ pass unchanged, while '&', '=', blank, '+', '/' and non-ASCII text
// become %XX of their code page 936 bytes. An empty value stays empty, and text with no code page
// 936 form gives nullopt instead of a partial result.
TEST(ServiceUrlsTest, QueryValuesArePercentEncodedFromCodePage936) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"plain-Name_1.~", "plain-Name_1.~"},
        {"a&b=c", "a%26b%3Dc"},
        {"张三", "%D5%C5%C8%FD"},
        {"a b+c/d", "a%20b%2Bc%2Fd"},
        {"", ""},
        {"\xF0\x9F\x98\x80", std::nullopt},  // no code page 936 form
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeQueryValue(c.in), c.out) << c.in;
}

// Only the values of the exact keys vellstreampwd and checkcode become ***; the user name stays,
// and a key that merely ends in vellstreampwd is left alone.
TEST(ServiceUrlsTest, MaskingHidesPasswordsAndCheckCodesOnly) {
    EXPECT_EQ(MaskQueryValues("GET /vell/login.do?ver=1.0.0&vellstreamun=u&vellstreampwd=abc&checkcode=12 HTTP/1.1"),
              "GET /vell/login.do?ver=1.0.0&vellstreamun=u&vellstreampwd=***&checkcode=*** HTTP/1.1");
    EXPECT_EQ(MaskQueryValues("/x?myvellstreampwd=keep"), "/x?myvellstreampwd=keep");
}

TEST_F(NetTransportTest, SignInSendsNameDigestAndCheckCode) {
    peer.Reply("/vell/login.do", "<Response><status>0</status><userid>77</userid></Response>");
    const std::string user = "张&三";
    const std::string password = "密码pw1";
    NetTransport t;
    // A readable status makes the call return 0, with the status and user id copied into the
    // transport's fields.
    ASSERT_EQ(t.SendCredentials(ServiceUrls::FromSettings().login, user, password), 0);
    EXPECT_EQ(t.signInStatus, "0");
    EXPECT_EQ(t.userId, "77");

    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::smatch m;
    // Pins the query's order and shape: the encoded name, a 32-digit lowercase hex digest, and a
    // decimal check code without leading zeros or a sign.
    std::regex shape(
        "/vell/login\\.do\\?ver=1\\.0\\.0&LoginType=book&vellstreamun=([^&]*)&vellstreampwd=([0-9a-f]{32})"
        "&checkcode=(0|[1-9][0-9]*)");
    ASSERT_TRUE(std::regex_match(reqs[0].target, m, shape)) << reqs[0].target;
    EXPECT_EQ(m[1].str(), *EncodeQueryValue(user));
    // The peer decodes the query, so the parameter it holds is the raw code page 936 form of the
    // name.
    EXPECT_EQ(reqs[0].params.find("vellstreamun")->second, *Utf8ToCp936(user));
    int k = std::stoi(m[3].str());
    // With the regex refusing a sign, this bounds the code to 0..32767.
    EXPECT_LE(k, 32767);
    // The digest is MD5 of (lowercase hex MD5 of the code page 936 password, then the check code's
    // decimal text); with code 12 that is Md5Hex(h1 + "12").
    std::string h1 = Md5Hex(*Utf8ToCp936(password));
    EXPECT_EQ(m[2].str(), Md5Hex(h1 + m[3].str()));
}

TEST_F(NetTransportTest, SignInDigestsAnEmptyPasswordAndVariesTheCheckCode) {
    peer.Reply("/vell/login.do", "<Response><status>-1</status></Response>");
    std::set<std::string> digests;
    // A fresh transport per attempt, each drawing its own check code; the status -1 is read back
    // even though sign-in failed.
    for (int i = 0; i < 4; ++i) {
        NetTransport t;
        t.SendCredentials(ServiceUrls::FromSettings().login, "u", "");
        EXPECT_EQ(t.signInStatus, "-1");
    }
    for (const auto& r : peer.Requests()) {
        auto code = r.params.find("checkcode")->second;
        // An empty password is still digested, as the hex MD5 of the empty string followed by the
        // code.
        EXPECT_EQ(r.params.find("vellstreampwd")->second, Md5Hex(Md5Hex("") + code));
        digests.insert(r.params.find("vellstreampwd")->second);
    }
    // Four draws from 0..32767 all alike would mean the code is not drawn at all.
    EXPECT_GT(digests.size(), 1u);
}

TEST_F(NetTransportTest, RegistrationSendsThePasswordItself) {
    peer.Reply("/vell/register.do", "<Response><status>0</status><userid>9</userid></Response>");
    NetTransport t;
    ASSERT_EQ(t.SendCredentials(ServiceUrls::FromSettings().registration, "a@b.cn", "p&ss 1"), 0);
    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Registration sends the password itself, percent-encoded, with no check code and without the
    // LoginType parameter of the sign-in address.
    EXPECT_EQ(reqs[0].target, "/vell/register.do?ver=1.0.0&vellstreamun=a%40b.cn&vellstreampwd=p%26ss%201");
    EXPECT_EQ(t.userId, "9");
}

TEST_F(NetTransportTest, SignInStatuses) {
    // A readable status is kept as text and the call returns 0 whatever its value. A 200 without a
    // readable status sets -100 and returns -1. Any other HTTP code becomes the status itself,
    // also with -1.
    struct Case {
        int http;
        std::string body;
        std::string status, userId;
        int result;
    } cases[] = {
        {200, "<Response><status>0</status><userid>5</userid></Response>", "0", "5", 0},
        {200, "<Response><status>-1</status></Response>", "-1", "", 0},
        {200, "<Response><status>1</status></Response>", "1", "", 0},
        {200, "<Response><status>-2</status></Response>", "-2", "", 0},
        {200, "<Response><status>-4</status></Response>", "-4", "", 0},
        {200, "<Response><status>0</status></Response>", "0", "", 0},
        {200, "<html><body>proxy error</body></html>", "-100", "", -1},
        {200, "<Response><status/></Response>", "-100", "", -1},
        {500, "<Response><status>0</status></Response>", "500", "", -1},
        {403, "", "403", "", -1},
    };
    for (const auto& c : cases) {
        // The reply travels in the handler's own copy: the peer's thread must not read the table.
        peer.On("/vell/login.do", [http = c.http, body = c.body](const httplib::Request&, httplib::Response& res) {
            res.status = http;
            res.set_content(body, "text/xml");
        });
        // A new transport per case, so fields from the previous case cannot carry over.
        NetTransport t;
        EXPECT_EQ(t.SendCredentials(ServiceUrls::FromSettings().login, "u", "p"), c.result) << c.body;
        EXPECT_EQ(t.signInStatus, c.status) << c.body;
        EXPECT_EQ(t.userId, c.userId) << c.body;
    }
}

// An unreachable server leaves "404" in the status field of both calls, and each call returns -1.
TEST_F(NetTransportTest, NoConnectionGives404) {
    NetTransport t;
    EXPECT_EQ(t.SendCredentials(ClosedUrl("vell/login.do?ver=1.0.0&LoginType=book"), "u", "p"), -1);
    EXPECT_EQ(t.signInStatus, "404");
    NetTransport d;
    EXPECT_EQ(d.RequestStatus(ClosedUrl("del")), -1);
    EXPECT_EQ(d.requestStatus, "404");
}

TEST_F(NetTransportTest, VerboseOutputGoesToTheLogWithoutSecrets) {
    peer.Reply("/vell/login.do", "<Response><status>0</status><userid>1</userid></Response>");
    peer.Reply("/vell/register.do", "<Response><status>0</status><userid>1</userid></Response>");
    DiagnosticLog::SetPath(dir / "v.log");
    // Threshold 0 is set before either pass, so when the first pass finds no login.do in the log,
    // it is the httpVerbose setting that kept it out.
    DiagnosticLog::SetThreshold(0);
    // Two passes over the same log file, first with httpVerbose off, then on.
    for (bool verbose : {false, true}) {
        Settings s = CurrentSettings();
        s.httpVerbose = verbose;
        SetCurrentSettings(s);
        NetTransport login, reg;
        login.SendCredentials(ServiceUrls::FromSettings().login, "name", "pw");
        reg.SendCredentials(ServiceUrls::FromSettings().registration, "name", "TopSecret7");
        // The file is read whole after each pass, so the verbose pass also sees what the quiet
        // pass wrote.
        std::string log = test::ReadFile(dir / "v.log");
        if (!verbose) {
            EXPECT_EQ(log.find("login.do"), std::string::npos);
            continue;
        }
        EXPECT_NE(log.find("vellstreampwd=***"), std::string::npos) << log;
        EXPECT_NE(log.find("vellstreamun=name"), std::string::npos) << log;
        EXPECT_EQ(log.find("TopSecret7"), std::string::npos);
        // The peer holds the requests of both passes; no digest or check code sent in either may
        // appear in the log.
        for (const auto& r : peer.Requests()) {
            EXPECT_EQ(log.find(r.params.find("vellstreampwd")->second), std::string::npos);
            // Registration requests carry no checkcode, so only sign-in requests are checked for
            // it.
            if (r.params.count("checkcode")) {
                EXPECT_EQ(log.find("checkcode=" + r.params.find("checkcode")->second), std::string::npos);
            }
        }
    }
    // Closes the log that points into the fixture's temporary folder and sets threshold 1 again
    // for later tests.
    DiagnosticLog::Close();
    DiagnosticLog::SetThreshold(1);
}

TEST_F(NetTransportTest, UnencodableNameOrPasswordSendsNothingAndSaysSo) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // no code page 936 form
    struct Case {
        bool signIn;
        std::string user, password;
    } cases[] = {
        {true, emoji, "p"},
        {true, "u", "pw" + emoji},
        {false, emoji, "secret1"},
        {false, "a@b.cn", emoji + "secret1"},
    };
    for (const auto& c : cases) {
        auto urls = ServiceUrls::FromSettings();
        NetTransport t;
        EXPECT_EQ(t.SendCredentials(c.signIn ? urls.login : urls.registration, c.user, c.password), -1);
        // The failure gets its own status, kStatusUnencodable, and its own message, distinct from
        // the one for status -2.
        EXPECT_EQ(t.signInStatus, NetTransport::kStatusUnencodable) << c.user << " " << c.password;
        std::string shown = c.signIn ? ServiceMessages::SignIn(t) : ServiceMessages::Registration(t);
        EXPECT_NE(shown, ServiceMessages::SignIn("-2"));
        EXPECT_NE(shown.find("无法使用的字符"), std::string::npos) << shown;
    }
    // Encoding is checked before connecting, so none of the four cases reaches the peer.
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(NetTransportTest, RequestStatusResults) {
    // Status requests accept only a 200 with a readable status. Any other code becomes the status,
    // and a 200 with no status sets -1; both return -1.
    struct Case {
        int http;
        std::string body;
        std::string status;
        int result;
    } cases[] = {
        {200, "<Response><status>0</status></Response>", "0", 0},
        {200, "<Response><status>-2</status></Response>", "-2", 0},
        {200, "<Response><nostatus/></Response>", "-1", -1},
        {200, "not xml", "-1", -1},
        {500, "", "500", -1},
    };
    for (const auto& c : cases) {
        peer.On("/del", [http = c.http, body = c.body](const httplib::Request&, httplib::Response& res) {
            res.status = http;
            res.set_content(body, "text/xml");
        });
        NetTransport t;
        // The query after del is sent along; the handler is matched on the path alone.
        EXPECT_EQ(t.RequestStatus(Url("del?id=3")), c.result) << c.body;
        EXPECT_EQ(t.requestStatus, c.status) << c.body;
    }
}

// The reply comes as four chunks cut through tag names, with a pause between writes, so the body
// must be gathered whole before it is parsed.
TEST_F(NetTransportTest, StatusReplyInSeveralPiecesIsOneDocument) {
    peer.On("/del", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/xml", [](size_t offset, httplib::DataSink& sink) {
            static const char* pieces[] = {"<Resp", "onse><sta", "tus>-2</status></Re", "sponse>"};
            std::size_t i = 0;
            (void)offset;
            for (; i < 4; ++i) {
                sink.write(pieces[i], std::strlen(pieces[i]));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sink.done();
            return true;
        });
    });
    NetTransport t;
    EXPECT_EQ(t.RequestStatus(Url("del")), 0);
    EXPECT_EQ(t.requestStatus, "-2");
}

TEST_F(NetTransportTest, RequestVersionResults) {
    struct Case {
        // Status -1 is returned as the text "-1", status 0 with a downloadURL as that address, and
        // anything else as empty.
        std::string body, result;
    } cases[] = {
        {"<Response><status>-1</status></Response>", "-1"},
        {"<Response><status>0</status><downloadURL>http://x/new.deb</downloadURL></Response>", "http://x/new.deb"},
        {"<Response><status>0</status></Response>", ""},
        {"<Response><status>7</status></Response>", ""},
        {"garbage", ""},
    };
    for (const auto& c : cases) {
        peer.Reply("/vell/vercontrol.do", c.body);
        NetTransport t;
        EXPECT_EQ(t.RequestVersion(ServiceUrls::FromSettings().versionCheck), c.result) << c.body;
    }
    // The peer keeps every request, so back() is the last case's query: the version address sent
    // without additions.
    EXPECT_EQ(peer.Requests().back().target, "/vell/vercontrol.do?ver=1.0.0&code=vellstream");
}

// The version check reads the reply's document whatever the HTTP code: only the document decides,
// unlike the status requests, which take nothing but a 200.
TEST_F(NetTransportTest, RequestVersionTakesOnlyTheDocumentIntoAccount) {
    // Used with codes 200, 404 and 302: the same document must yield its address whatever the
    // code.
    const std::string newer = "<Response><status>0</status><downloadURL>http://x/v2.deb</downloadURL></Response>";
    // Leading declarations and blanks around the status are accepted, and the address is returned
    // whatever its scheme. Status -1 wins over an address. A lowercase or unclosed root, an empty
    // or nested address, or a missing status give empty.
    struct Case {
        int http;
        std::string body, result;
    } cases[] = {
        {200, "<?xml version=\"1.0\"?><Response><status>-1</status></Response>", "-1"},
        {200, "<Response><status> -1 </status></Response>", "-1"},
        {200, "<Response><status>-1</status><downloadURL>http://x/v2.deb</downloadURL></Response>", "-1"},
        {200, newer, "http://x/v2.deb"},
        {200, "<Response><status>0</status><downloadURL>ftp://x/v2.deb</downloadURL></Response>", "ftp://x/v2.deb"},
        {500, "<Response><status>-1</status></Response>", "-1"},
        {404, newer, "http://x/v2.deb"},
        {302, newer, "http://x/v2.deb"},
        {200, "<Response><status>0</status><downloadURL/></Response>", ""},
        {200, "<Response><status>0</status><downloadURL><a/></downloadURL></Response>", ""},
        {200, "<Response><status>1</status><downloadURL>http://x/v2.deb</downloadURL></Response>", ""},
        {200, "<Response><status/></Response>", ""},
        {200, "<Response><version>-1</version></Response>", ""},
        {200, "<Reply><status>-1</status></Reply>", ""},
        {200, "<response><status>-1</status></response>", ""},
        {200, "<Response><status>-1</status>", ""},
        {200, "", ""},
        {500, "<html>error</html>", ""},
        {204, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.http) + " " + c.body);
        peer.On("/vell/vercontrol.do", [http = c.http, body = c.body](const httplib::Request&, httplib::Response& res) {
            res.status = http;
            res.set_content(body, "text/xml");
        });
        NetTransport t;
        EXPECT_EQ(t.RequestVersion(ServiceUrls::FromSettings().versionCheck), c.result);
    }
    // An unreachable server also gives empty, but fills failure as well.
    NetTransport closed;
    EXPECT_EQ(closed.RequestVersion(ClosedUrl("vell/vercontrol.do")), "");
    EXPECT_FALSE(closed.failure.empty());
}

TEST_F(NetTransportTest, DownloadWithoutProgress) {
    peer.On("/pic.png", [](const httplib::Request&, httplib::Response& res) {
        // Nine bytes with an embedded zero, built with an explicit length so the body is not cut
        // at that zero.
        res.set_content(std::string("\x89PNG\0data", 9), "image/png");
    });
    NetTransport t;
    auto target = dir / "pic.png";
    EXPECT_EQ(t.DownloadWithoutProgress(Url("pic.png"), target), 0);
    EXPECT_EQ(test::ReadFile(target), std::string("\x89PNG\0data", 9));
    // Returns -1 both for an unreachable server and for a target whose folder does not exist.
    EXPECT_EQ(t.DownloadWithoutProgress(ClosedUrl("pic.png"), target), -1);
    EXPECT_EQ(t.DownloadWithoutProgress(Url("pic.png"), dir / "no" / "such" / "folder"), -1);
}

TEST_F(NetTransportTest, AnErrorPageIsNotADownloadedFile) {
    peer.On("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>not found</html>", "text/html");
    });
    NetTransport t;
    // A 404 page is not saved as the file, even though it arrived whole.
    EXPECT_EQ(t.DownloadWithoutProgress(Url("gone"), dir / "a.png"), -1);
    // The announced length is right, the transfer is not.
    EXPECT_EQ(t.DownloadWithProgress(Url("gone"), dir / "a.apk.tmp"), -1);
}

// Answers without Content-Length, as a stream.
void ReplyChunked(httplib::Response& res, std::string body) {
    // A chunked provider sends no Content-Length, which is what DownloadWithProgress refuses.
    res.set_chunked_content_provider("application/octet-stream", [body](size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        sink.done();
        return true;
    });
}

TEST_F(NetTransportTest, DownloadWithProgressNeedsTheAnnouncedLength) {
    const std::string body(300000, 'z');
    struct Case {
        int goodFrom, result, attempts;  // goodFrom: the attempt from which Content-Length is sent; 0 never
    } cases[] = {{1, 0, 1}, {3, 0, 3}, {0, -2, 4}, {5, -2, 4}};
    // With the length from the first attempt, the download succeeds at once; from the third, it
    // succeeds after two retries. With no length at all, or only from the fifth attempt, it gives
    // up with -2 after four attempts.
    for (const auto& c : cases) {
        // The peer's thread keeps its own count: every request runs on a copy of the handler.
        auto seen = std::make_shared<std::atomic<int>>(0);
        peer.On("/app.apk", [seen, goodFrom = c.goodFrom, body](const httplib::Request&, httplib::Response& res) {
            // The first request is attempt 1.
            int attempt = ++*seen;
            if (goodFrom && attempt >= goodFrom) res.set_content(body, "application/octet-stream");
            else ReplyChunked(res, body);
        });
        // Counted as a difference because the peer keeps requests from earlier cases.
        std::size_t before = peer.CountFor("/app.apk");
        test::MessageSink sink;
        // The 4242 given here comes back as the lParam of each progress message.
        TransferOwner owner{sink.hwnd(), 4242, 0, 0};
        NetTransport t(&owner);
        auto target = dir / "app.apk.tmp";
        // The attempts column counts requests, so the failing cases show the transport stopping
        // after four.
        EXPECT_EQ(t.DownloadWithProgress(Url("app.apk"), target), c.result) << c.goodFrom;
        EXPECT_EQ(peer.CountFor("/app.apk") - before, static_cast<std::size_t>(c.attempts)) << c.goodFrom;
        sink.Drain();
        auto progress = sink.Of(WM_TRANSFER_PROGRESS);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front().lParam, 4242);
        // The bar starts from the beginning, whatever the first callback sees.
        EXPECT_EQ(progress.front().wParam, 0u) << c.goodFrom;
        if (c.result == 0) {
            EXPECT_EQ(test::ReadFile(target), body);
            EXPECT_EQ(progress.back().wParam, 100u);
        }
        // No message exceeds 100, even across retried attempts.
        for (const auto& m : progress) EXPECT_LE(m.wParam, 100u);
    }
}

TEST_F(NetTransportTest, DownloadWithProgressOfAnEmptyFileAndWithoutConnection) {
    peer.On("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    NetTransport t;
    // An empty body with its length announced succeeds; an unreachable server gives -2, the same
    // result as running out of attempts.
    EXPECT_EQ(t.DownloadWithProgress(Url("empty"), dir / "empty.tmp"), 0);
    EXPECT_EQ(t.DownloadWithProgress(ClosedUrl("empty"), dir / "none.tmp"), -2);
}

TEST(UploadResponseTest, ReadsStatusAndOffset) {
    test::TempDir dir;
    struct Case {
        std::string xml;
        bool ok;
        std::string status;
        std::int64_t offset;
    } cases[] = {
        {"<Response><Payload><StatusCode>1</StatusCode><Offset>1000</Offset></Payload></Response>", true, "1", 1000},
        {"<Response><Payload><StatusCode>-1</StatusCode><Offset> \t42abc</Offset></Payload></Response>", true, "-1",
         42},
        {"<Response><Payload><StatusCode>0</StatusCode><Offset>x</Offset></Payload></Response>", true, "0", 0},
        {"<Response><Payload><StatusCode>0</StatusCode><Offset>-7</Offset></Payload></Response>", true, "0", -7},
        {"<Response><Payload><StatusCode>2</StatusCode></Payload></Response>", false, "2", 99},
        {"<Response><Payload><Offset>5</Offset></Payload></Response>", false, "", 99},
        {"<Response><Payload><StatusCode>1</StatusCode>", false, "", 99},
        {"", false, "", 99},
    };
    // True only when both StatusCode and Offset are present. Offset is read as a leading signed
    // number after blanks, so " \t42abc" gives 42, "x" gives 0 and "-7" stays -7. The status is
    // set even when Offset is missing, and a failed read leaves offset at 99.
    for (const auto& c : cases) {
        test::WriteFile(dir / "r.xml", c.xml);
        std::string status;
        std::int64_t offset = 99;
        EXPECT_EQ(NetTransport::ReadUploadResponse(dir / "r.xml", status, offset), c.ok) << c.xml;
        EXPECT_EQ(status, c.status) << c.xml;
        EXPECT_EQ(offset, c.offset) << c.xml;
    }
    std::string status;
    std::int64_t offset = 3;
    // A reply file that does not exist gives false.
    EXPECT_FALSE(NetTransport::ReadUploadResponse(dir / "missing.xml", status, offset));
}

// Builds an upload reply whose Offset says how many bytes the service holds.
std::string UploadReply(const std::string& status, std::uint64_t offset) {
    return "<Response><Payload><StatusCode>" + status + "</StatusCode><Offset>" + std::to_string(offset) +
           "</Offset></Payload></Response>";
}

TEST_F(NetTransportTest, UpFileStartsAtTheOffsetOfALeftoverReply) {
    std::string source(5000, '\0');
    // Bytes follow i*7 wrapped to a byte, so a shifted or missing range changes the body.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7);
    test::WriteFile(dir / "src.bin", source);
    // A reply left by an earlier attempt says the service holds 1000 bytes, so only the rest is
    // posted.
    test::WriteFile(dir / "reply.xml", UploadReply("-1", 1000));
    peer.Reply("/up", UploadReply("0", 5000));

    test::MessageSink sink;
    TransferOwner owner{sink.hwnd(), 1, source.size(), 0};
    NetTransport t(&owner);
    // The reply path is read for the resume offset and then overwritten by the new reply.
    EXPECT_EQ(t.UpFile(Url("up?style=2"), dir / "src.bin", dir / "reply.xml"), 0);
    // 1000 of 5000 bytes already held is 20 percent, the floor of every progress message.
    EXPECT_EQ(owner.basePercent, 20);
    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, source.substr(1000));
    // The body is streamed chunked rather than sent with a length.
    auto te = reqs[0].headers.find("Transfer-Encoding");
    ASSERT_NE(te, reqs[0].headers.end());
    EXPECT_EQ(te->second, "chunked");
    // The reply replaces the leftover one.
    EXPECT_EQ(test::ReadFile(dir / "reply.xml"), UploadReply("0", 5000));
    sink.Drain();
    for (const auto& m : sink.Of(WM_TRANSFER_PROGRESS)) EXPECT_GE(m.wParam, 20u);
}

// Each missing piece gives -1 before anything reaches the peer: no source file, no folder for the
// reply, or no server.
TEST_F(NetTransportTest, UpFileFailsWithoutItsFiles) {
    TransferOwner owner;
    NetTransport t(&owner);
    EXPECT_EQ(t.UpFile(Url("up"), dir / "missing.bin", dir / "reply.xml"), -1);
    test::WriteFile(dir / "src.bin", "abc");
    EXPECT_EQ(t.UpFile(Url("up"), dir / "src.bin", dir / "no" / "folder" / "reply.xml"), -1);
    EXPECT_EQ(t.UpFile(ClosedUrl("up"), dir / "src.bin", dir / "reply.xml"), -1);
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(NetTransportTest, UpFilesPostsRequestThenArchive) {
    test::WriteFile(dir / "app" / "uploadRequest.xml", "<Request/>");
    test::WriteFile(dir / "app" / "A.zip", "PK-archive");
    // The archive request names the content id and, as uid, the part before '_', or the whole id
    // when there is none. A final status of 1 or 3 returns 0 and removes the reply file. A status
    // of -1 returns -1 and keeps the file to resume from.
    struct Case {
        std::string contentId, uid, finalStatus;
        int result;
        bool replyKept;
    } cases[] = {
        {"12_ABCDEF", "12", "1", 0, false},
        {"noseparator", "noseparator", "1", 0, false},
        {"12_X", "12", "3", 0, false},
        {"12_X", "12", "-1", -1, true},
    };
    for (const auto& c : cases) {
        peer.On("/uploadEbooksZip.do",
                [finalStatus = c.finalStatus](const httplib::Request& req, httplib::Response& res) {
                    // Style 1 carries the request document; answering offset 0 makes the archive
                    // go in full.
                    if (req.get_param_value("style") == "1") res.set_content(UploadReply("0", 0), "text/xml");
                    else res.set_content(UploadReply(finalStatus, 10), "text/xml");
                });
        std::size_t before = peer.Requests().size();
        // No window is given, so the upload runs with nothing to receive progress.
        TransferOwner owner{nullptr, 0, 10, 0};
        NetTransport t(&owner);
        EXPECT_EQ(t.UpFiles(dir / "app" / "A.zip", ServiceUrls::FromSettings().upload,
                            dir / "app" / "uploadRequest.xml", c.contentId),
                  c.result);
        EXPECT_EQ(t.uploadStatus, c.finalStatus);
        EXPECT_EQ(std::filesystem::exists(NetTransport::UploadReplyPath()), c.replyKept);
        auto reqs = peer.Requests();
        // Two requests per upload: style 1 with the request document, then style 2 with the
        // archive.
        ASSERT_EQ(reqs.size(), before + 2);
        EXPECT_EQ(reqs[before].target, "/uploadEbooksZip.do?ver=0.1.0&style=1");
        EXPECT_EQ(reqs[before].body, "<Request/>");
        EXPECT_EQ(reqs[before + 1].target,
                  "/uploadEbooksZip.do?ver=0.1.0&style=2&name=" + c.contentId + "&uid=" + c.uid);
        EXPECT_EQ(reqs[before + 1].body, "PK-archive");
        // Removing a kept reply stops the next case from resuming at its offset.
        std::filesystem::remove(NetTransport::UploadReplyPath());
    }
}

TEST_F(NetTransportTest, UpFilesWithoutARequestDocumentStopsAfterStepOne) {
    NetTransport t;
    // Without the request document nothing is sent and uploadStatus is -1.
    EXPECT_NE(t.UpFiles(dir / "A.zip", ServiceUrls::FromSettings().upload, dir / "missing.xml", "1_A"), 0);
    EXPECT_EQ(t.uploadStatus, "-1");
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(NetTransportTest, UploadResumesAcrossAttemptsByteForByte) {
    // A service that keeps at most `budget` archive bytes per request.
    std::string archive(1 << 20, '\0');
    // Fills the archive with bytes that vary with position, so the final digest catches any byte
    // sent twice, skipped or out of place.
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::WriteFile(dir / "app" / "1_A.zip", archive);
    test::WriteFile(dir / "app" / "uploadRequest.xml", "<Request/>");
    const std::size_t budget = 300000;
    // What the service holds outlives the test body's view of it: the peer's thread and the
    // test meet only under its lock.
    struct Held {
        std::mutex lock;
        std::string bytes;
    };
    auto held = std::make_shared<Held>();
    peer.On("/uploadEbooksZip.do",
            [held, budget, total = archive.size()](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(held->lock);
                if (req.get_param_value("style") == "1") {
                    // Style 1 answers with how much is already held, which is where the next
                    // attempt resumes.
                    res.set_content(UploadReply("0", held->bytes.size()), "text/xml");
                    return;
                }
                // Keeps only the first `budget` bytes of each post; the reply says -1 until every
                // byte is held, then 1.
                held->bytes += req.body.substr(0, budget);
                bool complete = held->bytes.size() >= total;
                res.set_content(UploadReply(complete ? "1" : "-1", held->bytes.size()), "text/xml");
            });
    auto heldBytes = [&held] {
        std::lock_guard lock(held->lock);
        return held->bytes;
    };

    int attempts = 0;
    std::string status;
    // Each attempt adds at most 300000 of 1048576 bytes: 300000, 600000, 900000 and then all of
    // them, so status 1 comes on the fourth attempt.
    while (status != "1" && attempts < 10) {
        ++attempts;
        // Read under the lock before the attempt, so the floor reflects only earlier attempts.
        const std::size_t heldBefore = heldBytes().size();
        test::MessageSink sink;
        TransferOwner owner{sink.hwnd(), 1, archive.size(), 0};
        NetTransport t(&owner);
        t.UpFiles(dir / "app" / "1_A.zip", ServiceUrls::FromSettings().upload, dir / "app" / "uploadRequest.xml",
                  "1_A");
        status = t.uploadStatus;
        sink.Drain();
        // A resumed attempt continues from what the service holds; the bar never drops back.
        const WPARAM floorPercent = heldBefore * 100 / archive.size();
        auto progress = sink.Of(WM_TRANSFER_PROGRESS);
        EXPECT_FALSE(progress.empty()) << "attempt " << attempts;
        for (const auto& m : progress) {
            EXPECT_GE(m.wParam, 3u);
            EXPECT_GE(m.wParam, floorPercent) << "attempt " << attempts;
        }
    }
    EXPECT_EQ(status, "1");
    EXPECT_EQ(attempts, 4);
    // The bytes the service holds must equal the archive exactly, compared by digest.
    EXPECT_EQ(Sha256Hex(heldBytes()), Sha256Hex(archive));
}

}  // namespace
}  // namespace vell
