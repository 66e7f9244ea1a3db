// Every service task against the development service, started by the test on a free loopback
// port.
#include <gtest/gtest.h>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "service/CThreadCheckAccount.h"
#include "service/CThreadCheckUpdate.h"
#include "service/CThreadLogin.h"
#include "service/CThreadRegister.h"
#include "support/DevServiceProcess.h"
#include "support/MessageSink.h"
#include "support/TempDir.h"

namespace vell {
namespace {

// Percent-encodes UTF-8 bytes, for the service's own test switches.
std::string Escape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

class DevServiceTest : public ::testing::Test {
protected:
    void Use(const test::DevServiceProcess& svc) {
        Settings s;
        s.serviceBaseUrl = svc.baseUrl();
        s.httpTimeoutSeconds = 10;
        SetCurrentSettings(s);
    }
    void TearDown() override { SetCurrentSettings(Settings{}); }

    template <typename Task>
    void RunTask(Task& task, UINT done) {
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(done, 60000));
    }
    std::string SignIn(const std::string& user, const std::string& password, std::string* userId = nullptr) {
        CThreadLogin login(user, password, sink.hwnd());
        RunTask(login, WM_LOGIN_DONE);
        if (userId) *userId = login.transport()->userId;
        return login.transport()->signInStatus;
    }
    std::string Register(const std::string& user, const std::string& password, std::string* userId = nullptr) {
        CThreadRegister reg(user, password, sink.hwnd());
        RunTask(reg, WM_REGISTER_DONE);
        if (userId) *userId = reg.transport()->userId;
        return reg.transport()->signInStatus;
    }

    test::TempDir dir;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    test::MessageSink sink;
};

TEST_F(DevServiceTest, AccountStatuses) {
    test::DevServiceProcess svc;
    Use(svc);
    const std::string user = "张&三";
    std::string uid, uid2;
    EXPECT_EQ(Register(user, "secret1", &uid), "0");
    EXPECT_FALSE(uid.empty());
    EXPECT_EQ(Register(user, "other22"), "-1");
    EXPECT_EQ(SignIn(user, "secret1", &uid2), "0");
    EXPECT_EQ(uid2, uid);
    EXPECT_EQ(SignIn(user, "wrong12"), "-1");
    EXPECT_EQ(SignIn("nobody", "secret1"), "1");
    EXPECT_EQ(SignIn("张", "secret1"), "1");  // the "&" did not split the name

    struct Case {
        std::string fault, status;
    } cases[] = {
        {"inactive=" + user, "-2"},
        {"active=" + user, "0"},
        {"expired=" + user, "-4"},
        {"active=" + user, "0"},
        {"fail-500=/vell/login.do", "500"},
    };
    for (const auto& c : cases) {
        std::string query = c.fault;
        auto eq = query.find('=');
        query = query.substr(0, eq + 1) + Escape(query.substr(eq + 1));
        ASSERT_TRUE(svc.SetFaults(query)) << c.fault;
        EXPECT_EQ(SignIn(user, "secret1"), c.status) << c.fault;
    }
    svc.Stop();
    EXPECT_EQ(SignIn(user, "secret1"), "404");
}

TEST_F(DevServiceTest, MerchantSettingsRoundTrip) {
    test::DevServiceProcess svc({"--merchant-passphrase", CurrentSettings().merchantPassphrase});
    Use(svc);
    std::string uid;
    ASSERT_EQ(Register("13800000000", "secret1", &uid), "0");
    auto exchange = [&](const std::string& method, int agent, MerchantValues values = {}) {
        CThreadCheckAccount task(method, sink.hwnd(), uid, agent, values);
        RunTask(task, WM_ACCOUNT_DONE);
        return task.values();
    };
    auto first = exchange("get", -1);
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[0], "1");
    EXPECT_EQ(first[2], "1");  // no own account stored yet

    std::string privateKey(3000, 'k');  // the reply outgrows 2,048 bytes
    auto stored = exchange("update", 0, {"2088000", "shop@example.com", privateKey, "ALIPAYPUB"});
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0], "1");
    auto again = exchange("get", -1);
    ASSERT_EQ(again.size(), 8u);
    EXPECT_EQ(again[0], "1");
    EXPECT_NE(again[2], "1");
    EXPECT_EQ(again[3], "0");
    EXPECT_EQ(std::vector<std::string>(again.begin() + 4, again.end()),
              (std::vector<std::string>{"2088000", "shop@example.com", privateKey, "ALIPAYPUB"}));
    EXPECT_EQ(svc.log().find(privateKey), std::string::npos);
}

TEST_F(DevServiceTest, UpdateCheck) {
    test::DevServiceProcess svc;
    Use(svc);
    CThreadCheckUpdate current(sink.hwnd());
    RunTask(current, WM_UPDATE_CHECKED);
    EXPECT_EQ(current.result(), "-1");
    ASSERT_TRUE(svc.SetFaults("newer-client=" + Escape("http://127.0.0.1/vellstream-2.deb")));
    CThreadCheckUpdate newer(sink.hwnd());
    RunTask(newer, WM_UPDATE_CHECKED);
    EXPECT_EQ(newer.result(), "http://127.0.0.1/vellstream-2.deb");
}

}  // namespace
}  // namespace vell
