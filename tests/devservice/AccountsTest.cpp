/*
 * Checks the development service's account handling through ServiceClient, each test against its
 * own DevServiceProcess so that no accounts carry over. Registration must give a fresh id and
 * refuse a name that is taken. Sign-in compares a digest built with a check code, treats names as
 * case-sensitive, and reports inactive or expired accounts only after the password matches. Names
 * are sent in code page 936 and stored as UTF-8. Queries that lack a field or carry bad bytes get
 * an HTTP 400 rather than a status reply.
 */
#include <gtest/gtest.h>

#include "support/devservice/ServiceClient.h"
#include "support/platform/TempDir.h"

namespace vell::test {
namespace {

TEST(DevServiceAccounts, RegistrationGivesANewIdOnceAndSignInChecksTheDigest) {
    DevServiceProcess service;
    ServiceClient client(service);
    auto [status, userId] = client.Register("reader@example.com", "pass-word1");
    ASSERT_EQ(status, "0");
    ASSERT_FALSE(userId.empty());
    auto second = client.Register("other@example.com", "pass-word2");
    EXPECT_EQ(second.first, "0");
    EXPECT_NE(second.second, userId);
    // A name that is already registered gives status -1, whatever the password.
    EXPECT_EQ(client.Register("reader@example.com", "whatever").first, "-1");

    struct Case {
        const char* what;
        std::string user, password;
        int checkCode;
        std::string status;
    };
    // Any check code from 0 to 32767 works with the right password, since the digest is built from
    // the same code that is sent. A name that differs only in letter case is an unknown account,
    // status 1.
    const Case cases[] = {
        {"right password", "reader@example.com", "pass-word1", 4711, "0"},
        {"another check code", "reader@example.com", "pass-word1", 0, "0"},
        {"highest check code", "reader@example.com", "pass-word1", 32767, "0"},
        {"wrong password", "reader@example.com", "pass-word2", 4711, "-1"},
        {"empty password", "reader@example.com", "", 4711, "-1"},
        {"no such account", "nobody@example.com", "pass-word1", 4711, "1"},
        {"name differs in case", "Reader@example.com", "pass-word1", 4711, "1"},
    };
    for (const auto& c : cases) {
        auto [got, id] = client.Login(c.user, c.password, c.checkCode);
        EXPECT_EQ(got, c.status) << c.what;
        // The user id comes back only with status 0; every refusal gives an empty id.
        EXPECT_EQ(id, c.status == "0" ? userId : "") << c.what;
    }
}

TEST(DevServiceAccounts, ChineseNamesAndAmpersandsArriveWholeAsCodePage936) {
    DevServiceProcess service;
    ServiceClient client(service);
    const std::string name = "张三&李四=x";
    const std::string password = "密码pass";
    auto [status, userId] = client.Register(name, password);
    ASSERT_EQ(status, "0");
    EXPECT_EQ(client.Login(name, password).first, "0");
    // A sign-in with only the part before the ampersand finds no account, status 1, so the name
    // was neither split in the query nor cut when stored.
    EXPECT_EQ(client.Login("张三", password).first, "1");
    // Stored as UTF-8.
    EXPECT_NE(ReadFile(service.dataDir() / "accounts.tsv").find(name), std::string::npos);
    // A sign-in digest over the UTF-8 bytes instead of the code page 936 ones is wrong.
    std::string digest = Md5Hex(Md5Hex(password) + "7");
    // The name is encoded correctly, so only the password bytes differ, and the answer is -1, a
    // wrong password, not 1, no such account. The check code 7 is appended as text before the
    // outer MD5.
    auto res = client.Get("/vell/login.do?ver=1.0.0&LoginType=book&vellstreamun=" + PercentEncode(ToCp936(name)) +
                          "&vellstreampwd=" + digest + "&checkcode=7");
    ASSERT_TRUE(res);
    EXPECT_EQ(ReplyText(res->body, "status"), "-1");
}

TEST(DevServiceAccounts, InactiveAndExpiredAccountsAreReportedAfterThePasswordCheck) {
    DevServiceProcess service({"--inactive", "new@example.com", "--expired", "old@example.com"});
    ServiceClient client(service);
    for (const char* name : {"new@example.com", "old@example.com", "ok@example.com"})
        ASSERT_EQ(client.Register(name, "secret99").first, "0");
    struct Case {
        std::string user, password, status;
    };
    // An inactive account gives -2 and an expired one -4, but a wrong password on the inactive
    // account gives -1, so the password is checked first.
    const Case cases[] = {
        {"new@example.com", "secret99", "-2"},
        {"old@example.com", "secret99", "-4"},
        {"ok@example.com", "secret99", "0"},
        {"new@example.com", "wrong", "-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(client.Login(c.user, c.password).first, c.status) << c.user;

    // Changed while running: every account expired, and registration reports it too.
    ASSERT_TRUE(service.SetFaults("expired=*"));
    EXPECT_EQ(client.Login("ok@example.com", "secret99").first, "-4");
    EXPECT_EQ(client.Register("late@example.com", "secret99").first, "-4");
    // After this change the inactive account signs in with 0.
    ASSERT_TRUE(service.SetFaults("active=*&active=new@example.com"));
    EXPECT_EQ(client.Login("new@example.com", "secret99").first, "0");
}

TEST(DevServiceAccounts, MalformedQueriesGetAClearHttpError) {
    DevServiceProcess service;
    ServiceClient client(service);
    // The cases are a missing password, an empty name, the bytes %FF%FF in the name, and a sign-in
    // without checkcode; each must get HTTP 400 rather than a status reply.
    const char* targets[] = {
        "/vell/register.do?ver=1.0.0&vellstreamun=a%40b.com",
        "/vell/register.do?ver=1.0.0&vellstreamun=&vellstreampwd=x",
        "/vell/register.do?ver=1.0.0&vellstreamun=%FF%FF&vellstreampwd=x",
        "/vell/login.do?ver=1.0.0&LoginType=book&vellstreamun=a&vellstreampwd=0123",
    };
    for (const char* target : targets) {
        auto res = client.Get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 400) << target;
    }
}

}  // namespace
}  // namespace vell::test
