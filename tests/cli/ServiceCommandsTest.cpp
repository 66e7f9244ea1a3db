// The service commands of vellstream-cli, run as a program against a scripted loopback peer.
#include <gtest/gtest.h>

#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

namespace vell {
namespace {

// Each test gets its own TempDir and TestPeer, so settings, downloaded files and the requests the
// peer records never carry from one test to the next.
class ServiceCommandsTest : public ::testing::Test {
protected:
    // Pointing service_base_url at the peer sends all of a command's HTTP traffic to it; the file
    // also holds a timeout and a merchant pass phrase.
    void SetUp() override {
        test::WriteFile(dir / "settings.ini", "service_base_url = " + peer.Base() +
                                                  "\nhttp_timeout_seconds = 5\n"
                                                  "merchant_passphrase = AbAt4546GkPw3925\n");
    }

    // Each call builds a new CliRunner that starts the program in the temp folder, with this
    // config and with XDG_DATA_HOME inside that folder, so no run touches the user's own data
    // folder. With the default empty input, the program gets nothing on standard input.
    test::CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        test::CliRunner cli(dir.path());
        cli.UseConfig(dir / "settings.ini");
        cli.SetEnv("XDG_DATA_HOME", (dir / "data").string());
        return cli.Run(args, input);
    }

    test::TempDir dir;
    test::TestPeer peer;
};

TEST_F(ServiceCommandsTest, LoginAndRegisterReadThePasswordFromStandardInput) {
    peer.Reply("/vell/login.do", "<Response><status>0</status><userid>15</userid></Response>");
    peer.Reply("/vell/register.do", "<Response><status>0</status><userid>16</userid></Response>");
    // The password comes only from standard input; the newline at the end of the input is not part
    // of it, as the register request below shows.
    auto r = Run({"login", "--user", "张三", "--json"}, "pw123\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"status\": \"0\", \"userId\": \"15\"}\n");
    r = Run({"register", "--user", "a@b.cn", "--json"}, "pw123\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"status\": \"0\", \"userId\": \"16\"}\n");
    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Requests are kept in order, so index 1 is the register call; its password parameter is the
    // typed pw123 without the newline.
    EXPECT_EQ(reqs[1].params.find("vellstreampwd")->second, "pw123");
    // The login name arrives as four bytes, not as the six UTF-8 bytes of the argument, so the
    // command re-encodes it before sending.
    EXPECT_EQ(reqs[0].params.find("vellstreamun")->second, "\xD5\xC5\xC8\xFD");
}

// A reply without a status element gets a status fixed per command: -100 with the login message,
// or -1 with the delete message. An HTTP error is reported as the status, here 500. A body that is
// not XML makes check-update report no usable reply. Every case expects exit 1.
TEST_F(ServiceCommandsTest, FailuresGiveTheStatusAndTheMessage) {
    // http is the status the peer answers with, exit is the expected exit code, and err is a piece
    // of text that standard error must contain.
    struct Case {
        std::vector<std::string> args;
        std::string path, reply;
        int http, exit;
        std::string err;
    } cases[] = {
        {{"login", "--user", "u"},
         "/vell/login.do",
         "<Response><status>-1</status></Response>",
         200,
         1,
         "status -1: 密码输入错误，请重新输入"},
        {{"login", "--user", "u"},
         "/vell/login.do",
         "<Response><status>1</status></Response>",
         200,
         1,
         "status 1: 该账号不存在！"},
        {{"login", "--user", "u"}, "/vell/login.do", "<html/>", 200, 1, "status -100: 登录失败"},
        {{"login", "--user", "u"}, "/vell/login.do", "", 500, 1, "status 500: 服务器出错！错误代码：500"},
        {{"register", "--user", "u"},
         "/vell/register.do",
         "<Response><status>-1</status></Response>",
         200,
         1,
         "status -1: 该用户存在，请直接登陆"},
        {{"delete", "--url", "DEL"},
         "/del",
         "<Response><status>-2</status></Response>",
         200,
         1,
         "status -2: 该商品已被购买，不能删除！"},
        {{"delete", "--url", "DEL"}, "/del", "<Response/>", 200, 1, "status -1: 删除失败！"},
        {{"check-update"}, "/vell/vercontrol.do", "nothing", 200, 1, "no usable reply"},
    };
    // c is a copy, so rewriting its arguments below leaves the table as it was.
    for (auto c : cases) {
        // The peer's thread keeps the handler after this case ends: it holds copies, never
        // the loop's case.
        peer.On(c.path, [http = c.http, reply = c.reply](const httplib::Request&, httplib::Response& res) {
            res.status = http;
            res.set_content(reply, "text/xml");
        });
        // The delete address depends on the peer's port, which is known only at run time, so the
        // literal DEL is replaced here.
        for (auto& a : c.args)
            if (a == "DEL") a = peer.Base() + "del?id=1";
        auto r = Run(c.args, "pw\n");
        EXPECT_EQ(r.status, c.exit) << c.args[0] << " " << c.reply;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(ServiceCommandsTest, UsageErrors) {
    // Each list lacks an option its command needs or gives a value the command refuses, such as
    // --password on the command line, a non-numeric --after, --agent 2 or --max-attempts 0; every
    // one must exit with 2.
    const std::vector<std::vector<std::string>> cases = {
        {"login"},
        {"login", "--user", "u", "--password", "p"},
        {"list"},
        {"list", "--user-id", "1", "--after", "x"},
        {"download", "--url", "u"},
        {"delete"},
        {"merchant", "get"},
        {"merchant", "update", "--user-id", "1", "--agent", "2"},
        {"merchant", "update", "--user-id", "1", "--agent", "0", "--partner", "p"},
        {"publish"},
        {"publish", "--content-id", "1_A", "--max-attempts", "0"},
    };
    for (const auto& args : cases) {
        auto r = Run(args, "pw\n");
        EXPECT_EQ(r.status, 2) << args[0] << " " << args.back();
    }
    // No case reached the peer, so these checks run before any request is sent.
    EXPECT_TRUE(peer.Requests().empty());
    // Empty input counts as a usage error, exit 2, not as a service failure, exit 1.
    EXPECT_EQ(Run({"login", "--user", "u"}, "").status, 2);  // no password at all
}

TEST_F(ServiceCommandsTest, ListDownloadAndDelete) {
    // The children a to e of appInfo map in order to name, pictureName, pictureUrl, downloadUrl
    // and deleteUrl in the JSON below; the quotes in the name test JSON escaping.
    peer.Reply("/vell/listapp.do", "<Response><AppList><appInfo id=\"4\"><a>书 \"一\"</a><b>4.png</b><c>" +
                                       peer.Base() + "4.png</c><d>" + peer.Base() + "4.apk</d><e>" + peer.Base() +
                                       "del?id=4</e></appInfo></AppList></Response>");
    peer.Reply("/4.apk", std::string(123456, 'x'));
    peer.Reply("/del", "<Response><status>0</status></Response>");
    auto r = Run({"list", "--user-id", "15", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"apps\": [{\"id\": 4, \"name\": \"书 \\\"一\\\"\", \"pictureName\": \"4.png\", \"pictureUrl\": \"" +
                  peer.Base() + "4.png\", \"downloadUrl\": \"" + peer.Base() + "4.apk\", \"deleteUrl\": \"" +
                  peer.Base() + "del?id=4\"}]}\n");
    // Without --after the request carries cid=-1, and the user id travels as vellstreamun.
    EXPECT_EQ(peer.Requests().back().target, "/vell/listapp.do?ver=1.0.0&vellstreamun=15&cid=-1");
    // With --after 4, the app with id 4 is left out, which leaves an empty array.
    r = Run({"list", "--user-id", "15", "--after", "4", "--json"});
    EXPECT_EQ(r.out, "{\"apps\": []}\n");

    auto file = (dir / "app.apk").string();
    r = Run({"download", "--url", peer.Base() + "4.apk", "--to", file, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"result\": 0, \"file\": \"" + file + "\"}\n");
    // The whole 123456-byte body lands in the file named by --to, and the JSON echoes that path.
    EXPECT_EQ(test::ReadFile(file).size(), 123456u);

    r = Run({"delete", "--url", peer.Base() + "del?id=4", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"status\": \"0\"}\n");
}

TEST_F(ServiceCommandsTest, ListAndDownloadFailures) {
    // A handler that answers 500 with no body makes list exit with 1.
    peer.On("/vell/listapp.do", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    auto r = Run({"list", "--user-id", "15"});
    EXPECT_EQ(r.status, 1);
    // No handler exists for missing.apk, so the download fails; the check below also requires that
    // no file, not even a partial one, is left at --to.
    r = Run({"download", "--url", peer.Base() + "missing.apk", "--to", (dir / "x.apk").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("对不起，文件下载失败！"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.apk"));
}

TEST_F(ServiceCommandsTest, MerchantCommandsReportTheReplyValues) {
    // The peer cannot decrypt without its own code here; a reply it cannot form gives no
    // values, which the commands report as a failure. The round trip itself is tested with
    // the task.
    peer.Reply("/apc.do", "not encrypted");
    auto r = Run({"merchant", "get", "--user-id", "15", "--json"});
    EXPECT_EQ(r.status, 1);
    // A failed get still prints its JSON, with an empty values array.
    EXPECT_EQ(r.out, "{\"values\": []}\n");
    test::WriteFile(dir / "priv.pem", "PRIVATE\n");
    test::WriteFile(dir / "pub.pem", "PUBLIC\n");
    r = Run({"merchant", "update", "--user-id", "15", "--agent", "0", "--partner", "2088", "--seller", "s@x",
             "--private-key-file", (dir / "priv.pem").string(), "--public-key-file", (dir / "pub.pem").string()});
    EXPECT_EQ(r.status, 1);
    auto reqs = peer.Requests();
    // Each of the two runs sent one request, so the failed get did not keep the update from being
    // sent.
    ASSERT_EQ(reqs.size(), 2u);
    // 16 bytes of vector and whole blocks; nothing of the private key in the clear.
    EXPECT_EQ(reqs[1].body.size() % 16, 0u);
    EXPECT_EQ(reqs[1].body.find("PRIVATE"), std::string::npos);
}

}  // namespace
}  // namespace vell
