// The client's own outcomes (a name it cannot send, an address it refuses) have texts of their
// own; a service that replies with the same numbers gets its code shown like any other.
#include <gtest/gtest.h>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "service/CThreadDeleteApp.h"
#include "service/NetTransport.h"
#include "service/ServiceMessages.h"
#include "service/ServiceUrls.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

namespace vell {
namespace {

using Outcome = NetTransport::ClientOutcome;

// Points the settings at the local peer with a 5-second timeout and restores defaults afterwards,
// so later tests do not reach this peer. While the fixture lives, XDG_DATA_HOME names the
// temporary folder.
class ServiceOutcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s;
        s.serviceBaseUrl = peer.Base();
        s.httpTimeoutSeconds = 5;
        SetCurrentSettings(s);
    }
    void TearDown() override { SetCurrentSettings(Settings{}); }

    test::TempDir dir;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    test::TestPeer peer;
};

// The texts expected for the Unencodable and RefusedAddress outcomes.
const char kUnencodable[] = "账号或密码含有无法使用的字符，请修改后重试！";
const char kRefused[] = "服务地址无效，只能使用 http 或 https 地址！";

}  // namespace

// Each row gives a status, the client's own outcome, and the expected sign-in, registration and
// deletion texts. -101 and -102 with no own outcome show as server codes. Unencodable changes only
// the sign-in and registration texts, while RefusedAddress changes all three. Status 0 yields
// empty texts.
TEST(ServiceMessagesTest, OwnTextsComeOnlyWithTheClientsOwnOutcome) {
    struct Case {
        std::string status;
        Outcome own;
        std::string signIn, registration, deletion;
    };
    const Case cases[] = {
        {"-101", Outcome::None, "服务器出错！错误代码：-101", "服务器出错！错误代码：-101",
         "删除失败，服务器错误代码：-101"},
        {"-102", Outcome::None, "服务器出错！错误代码：-102", "服务器出错！错误代码：-102",
         "删除失败，服务器错误代码：-102"},
        {"-101", Outcome::Unencodable, kUnencodable, kUnencodable, "删除失败，服务器错误代码：-101"},
        {"-102", Outcome::RefusedAddress, kRefused, kRefused, kRefused},
        {"-1", Outcome::None, "密码输入错误，请重新输入", "该用户存在，请直接登陆", "删除失败！"},
        {"0", Outcome::None, "", "", ""},
    };
    for (const Case& c : cases) {
        // The outcome is printed as its number, so a failing row can be identified.
        SCOPED_TRACE(c.status + " " + std::to_string(static_cast<int>(c.own)));
        EXPECT_EQ(ServiceMessages::SignIn(c.status, c.own), c.signIn);
        EXPECT_EQ(ServiceMessages::Registration(c.status, c.own), c.registration);
        EXPECT_EQ(ServiceMessages::Deletion(c.status, c.own), c.deletion);
    }
}

// Replies with the client's own numbers are the service's; the client's own outcomes say so.
TEST_F(ServiceOutcomeTest, TheTransportTellsItsOwnOutcomesFromTheServicesReplies) {
    auto urls = ServiceUrls::FromSettings();
    // The service itself replies with -101 and -102, the numbers the client's own outcomes share.
    // They must still count as ordinary server codes, with clientOutcome left None.
    for (const char* code : {"-101", "-102"}) {
        SCOPED_TRACE(code);
        peer.Reply("/vell/login.do", std::string("<Response><status>") + code + "</status></Response>");
        peer.Reply("/vell/register.do", std::string("<Response><status>") + code + "</status></Response>");
        NetTransport signIn;
        // SendCredentials returns 0 once a reply has arrived, whatever status that reply holds.
        EXPECT_EQ(signIn.SendCredentials(urls.login, "u", "p"), 0);
        EXPECT_EQ(signIn.signInStatus, code);
        EXPECT_EQ(signIn.clientOutcome, Outcome::None);
        EXPECT_EQ(ServiceMessages::SignIn(signIn), std::string("服务器出错！错误代码：") + code);
        NetTransport registration;
        EXPECT_EQ(registration.SendCredentials(urls.registration, "a@b.cn", "secret1"), 0);
        EXPECT_EQ(ServiceMessages::Registration(registration), std::string("服务器出错！错误代码：") + code);
    }

    // A name without a code page 936 form is not sent; an address that is not http is not
    // fetched. A later request on the same transport starts afresh.
    NetTransport t;
    // A name with no code page 936 form is not sent; the call returns -1 and records Unencodable.
    EXPECT_EQ(t.SendCredentials(urls.login, "\xF0\x9F\x98\x80", "p"), -1);
    EXPECT_EQ(t.clientOutcome, Outcome::Unencodable);
    EXPECT_EQ(ServiceMessages::SignIn(t), kUnencodable);
    EXPECT_EQ(t.SendCredentials("ftp://127.0.0.1/vell/login.do?x=1", "u", "p"), -1);
    EXPECT_EQ(t.clientOutcome, Outcome::RefusedAddress);
    EXPECT_EQ(ServiceMessages::SignIn(t), kRefused);
    // Each call resets clientOutcome, so after two refused calls a normal one reports None.
    EXPECT_EQ(t.SendCredentials(urls.login, "u", "p"), 0);
    EXPECT_EQ(t.clientOutcome, Outcome::None);
}

// The peer answers -102 at the real address. The non-http address is never fetched, yet the task
// also reports -102, so only refusedAddress separates the two cases and selects the text.
TEST_F(ServiceOutcomeTest, ADeletionTellsARefusedAddressFromAServiceReplyingItsNumber) {
    peer.Reply("/delete.do", "<Response><status>-102</status></Response>");
    struct Case {
        std::string address;
        bool refused;
    };
    const Case cases[] = {{peer.Base() + "delete.do?id=1", false}, {"file:///etc/passwd", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        test::MessageSink sink;
        // 7 is the item key; the task posts WM_DELETE_DONE to the sink's window when it finishes.
        CThreadDeleteApp task(sink.hwnd(), 7, c.address);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(WM_DELETE_DONE));
        EXPECT_EQ(task.status(), "-102");
        EXPECT_EQ(task.refusedAddress(), c.refused);
        EXPECT_EQ(
            ServiceMessages::Deletion(task.status(), task.refusedAddress() ? Outcome::RefusedAddress : Outcome::None),
            c.refused ? kRefused : "删除失败，服务器错误代码：-102");
    }
}

}  // namespace vell
