// "merchant update" against the development service: the reply it prints keeps the private key
// hidden unless it is asked for, as "merchant get" does.
#include <gtest/gtest.h>

#include <regex>

#include "support/platform/CliRunner.h"
#include "support/platform/DevServiceProcess.h"
#include "support/platform/TempDir.h"

namespace vell {
namespace {

class MerchantUpdateTest : public ::testing::Test {
protected:
    // Rewrites the settings on every call so they point at the running service. The config file is
    // passed explicitly, and the data home is placed inside dir, so stored state stays in this
    // test's folder.
    test::CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        test::WriteFile(dir / "settings.ini", "service_base_url = " + svc.baseUrl() + "\nhttp_timeout_seconds = 10\n");
        test::CliRunner cli(dir.path());
        cli.UseConfig(dir / "settings.ini");
        cli.SetEnv("XDG_DATA_HOME", (dir / "data").string());
        return cli.Run(args, input);
    }

    test::TempDir dir;
    // The development service is started with no extra arguments.
    test::DevServiceProcess svc{{}};
};

TEST_F(MerchantUpdateTest, TheReplyHidesThePrivateKeyUnlessAskedFor) {
    // The password is given on standard input.
    auto r = Run({"register", "--user", "update@example.com", "--json"}, "secret1\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"userId\": \"([^\"]+)\""))) << r.out << r.err;
    const std::string uid = m[1];
    // Marker contents that can be searched for in the output. The private key is 11 characters
    // plus a newline, and the reply reports a length of 11.
    test::WriteFile(dir / "priv.pem", "PRIVATE-KEY\n");
    test::WriteFile(dir / "pub.pem", "PUBLIC-KEY\n");
    const std::vector<std::string> update = {"merchant",
                                             "update",
                                             "--user-id",
                                             uid,
                                             "--agent",
                                             "0",
                                             "--partner",
                                             "2088",
                                             "--seller",
                                             "s@x.cn",
                                             "--private-key-file",
                                             (dir / "priv.pem").string(),
                                             "--public-key-file",
                                             (dir / "pub.pem").string()};
    struct Case {
        std::vector<std::string> more;
        bool keyShown;
    } cases[] = {
        {{"--json"}, false},
        {{"--json", "--show-secrets"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        auto args = update;
        args.insert(args.end(), c.more.begin(), c.more.end());
        // The last argument tells the cases apart: "--json", "--show-secrets", or, in the plain
        // case, the public key file path.
        SCOPED_TRACE(args.back());
        r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The private key may appear on stdout only when --show-secrets is given, and never on
        // stderr.
        EXPECT_EQ(r.out.find("PRIVATE-KEY") != std::string::npos, c.keyShown) << r.out;
        EXPECT_EQ(r.err.find("PRIVATE-KEY"), std::string::npos) << r.err;
        // In JSON without secrets, the key is replaced by null and only its length is given.
        if (!c.keyShown && !c.more.empty()) {
            EXPECT_NE(r.out.find("null"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\"privateKeyLength\": 11}"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
}  // namespace vell
