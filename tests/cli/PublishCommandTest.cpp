// The whole road of one app on the command line, against the development service: register,
// sign in, publish an app locked on this machine, list, download, delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "book/AppManifest.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Random.h"
#include "store/LocalDatabase.h"
#include "support/CliRunner.h"
#include "support/DevServiceProcess.h"
#include "support/TempDir.h"

namespace vell {
namespace {

class PublishCommandTest : public ::testing::Test {
protected:
    test::CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        test::WriteFile(dir / "settings.ini", "service_base_url = " + svc.baseUrl() + "\nhttp_timeout_seconds = 10\n");
        test::CliRunner cli(dir.path());
        cli.UseConfig(dir / "settings.ini");
        return cli.Run(args, input);
    }

    // An app as the locking task leaves it: folder under books/ and its row in the store.
    std::pair<std::string, std::filesystem::path> LockApp(const std::string& userId, std::size_t bytes) {
        std::string contentId = userId + "_" + RandomHex(16);
        auto folder = DataFolder("books") / contentId;
        std::string book(bytes, '\0');
        OsRandomFill(book.data(), book.size());
        test::WriteFile(folder / "{B}.epub", book);
        test::WriteFile(folder / "pic.png", "PNG");
        AppContent app;
        AesIv iv{};
        std::string key = RandomHex(16);
        SetAppFields(app, "CLI App", "1", "0", "pic.png", contentId, key, iv);
        EXPECT_EQ(WriteAppManifest(app, folder / "ebooks.xml"), 0);
        sqlite3* db = nullptr;
        EXPECT_EQ(OpenLocalDatabase(&db), 0);
        EXPECT_EQ(CreateAppTable(db), 0);
        EXPECT_EQ(AddApp(db, {contentId, "CLI App", "1", "0", (folder / "pic.png").string(), folder.string() + "/", key,
                              userId}),
                  0);
        CloseLocalDatabase(db);
        return {contentId, folder};
    }

    std::size_t StoredApps(const std::string& userId) {
        sqlite3* db = nullptr;
        std::vector<DatabaseRow> rows;
        OpenLocalDatabase(&db);
        ListApps(db, userId, rows);
        CloseLocalDatabase(db);
        return rows.size();
    }

    test::TempDir dir;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    test::DevServiceProcess svc{{"--upload-budget", "400000", "--build-delay-ms", "100"}};
};

TEST_F(PublishCommandTest, RegisterSignInPublishListDownloadDelete) {
    auto r = Run({"register", "--user", "cli@example.com", "--json"}, "secret1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"login", "--user", "cli@example.com", "--json"}, "secret1\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"userId\": \"([^\"]+)\"")));
    const std::string uid = m[1];

    auto [contentId, folder] = LockApp(uid, 1000000);
    ASSERT_EQ(StoredApps(uid), 1u);
    r = Run({"publish", "--content-id", contentId, "--max-attempts", "2", "--json"});
    EXPECT_EQ(r.status, 1);  // the budget needs more attempts than that
    EXPECT_TRUE(Exists(folder));
    r = Run({"publish", "--content-id", contentId, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("\\{\"status\": \"1\", \"attempts\": ([0-9]+)\\}\n")));
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_NE(r.err.find("%"), std::string::npos);  // the progress line
    // On a pipe: whole lines only, each attempt's progress before its status.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)publish: attempt 1: [0-9]+%  [^\n]*\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)publish: attempt 1: status [^\n]*\n"))) << r.err;
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(StoredApps(uid), 0u);

    r = Run({"publish", "--content-id", contentId});
    EXPECT_EQ(r.status, 1);  // no longer on this machine

    std::string downloadUrl, deleteUrl;
    for (int i = 0; i < 100 && downloadUrl.empty(); ++i) {
        r = Run({"list", "--user-id", uid, "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::regex_search(r.out, m, std::regex("\"downloadUrl\": \"([^\"]+)\", \"deleteUrl\": \"([^\"]+)\""))) {
            downloadUrl = m[1];
            deleteUrl = m[2];
            EXPECT_NE(r.out.find("\"name\": \"CLI App\""), std::string::npos);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_FALSE(downloadUrl.empty());
    r = Run({"download", "--url", downloadUrl, "--to", (dir / "app.bin").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(FileSize(dir / "app.bin").value_or(0), 1000000u);
    r = Run({"delete", "--url", deleteUrl, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"status\": \"0\"}\n");
}

TEST_F(PublishCommandTest, MerchantAndUpdateCommands) {
    auto r = Run({"register", "--user", "m@example.com", "--json"}, "secret1\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"userId\": \"([^\"]+)\"")));
    const std::string uid = m[1];
    test::WriteFile(dir / "priv.pem", "PRIVATE-KEY\n");
    test::WriteFile(dir / "pub.pem", "PUBLIC-KEY\n");
    r = Run({"merchant", "update", "--user-id", uid, "--agent", "0", "--partner", "2088", "--seller", "s@x.cn",
             "--private-key-file", (dir / "priv.pem").string(), "--public-key-file", (dir / "pub.pem").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The private key is shown only when asked for, in either form.
    struct Case {
        std::vector<std::string> more;
        std::string expected;
    } cases[] = {
        {{"--json"}, "\"2088\", \"s@x.cn\", null, \"PUBLIC-KEY\"], \"privateKeyLength\": 11}\n"},
        {{"--json", "--show-secrets"}, "\"2088\", \"s@x.cn\", \"PRIVATE-KEY\", \"PUBLIC-KEY\"]}\n"},
        {{}, "private key: (set, 11 characters)\n"},
        {{"--show-secrets"}, "private key: PRIVATE-KEY\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"merchant", "get", "--user-id", uid};
        args.insert(args.end(), c.more.begin(), c.more.end());
        r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        bool hidden = std::find(c.more.begin(), c.more.end(), "--show-secrets") == c.more.end();
        if (hidden) {
            EXPECT_EQ(r.out.find("PRIVATE-KEY"), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err.find("PRIVATE-KEY"), std::string::npos) << r.err;
    }
    r = Run({"check-update", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"result\": \"-1\"}\n");
}

}  // namespace
}  // namespace vell
