// The whole road of one app on the command line, against the development service: register,
// sign in, publish an app locked on this machine, list, download, delete.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <thread>

#include "book/AppManifest.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Random.h"
#include "store/LocalDatabase.h"
#include "support/DevServiceProcess.h"
#include "support/TempDir.h"

namespace vell {
namespace {

struct CliRun {
    int exit = -1;
    std::string out, err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class PublishCommandTest : public ::testing::Test {
protected:
    CliRun Run(const std::vector<std::string>& args, const std::string& input = "") {
        test::WriteFile(dir / "settings.ini", "service_base_url = " + svc.baseUrl() + "\nhttp_timeout_seconds = 10\n");
        test::WriteFile(dir / "in.txt", input);
        std::string cmd = Quote((test::BinaryFolder() / "vellstream-cli").string()) + " --config " +
                          Quote((dir / "settings.ini").string());
        for (const auto& a : args) cmd += " " + Quote(a);
        cmd += " <" + Quote((dir / "in.txt").string()) + " >" + Quote((dir / "out.txt").string()) + " 2>" +
               Quote((dir / "err.txt").string());
        int rc = std::system(cmd.c_str());
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, test::ReadFile(dir / "out.txt"), test::ReadFile(dir / "err.txt")};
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
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Run({"login", "--user", "cli@example.com", "--json"}, "secret1\n");
    ASSERT_EQ(r.exit, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"userId\": \"([^\"]+)\"")));
    const std::string uid = m[1];

    auto [contentId, folder] = LockApp(uid, 1000000);
    ASSERT_EQ(StoredApps(uid), 1u);
    r = Run({"publish", "--content-id", contentId, "--max-attempts", "2", "--json"});
    EXPECT_EQ(r.exit, 1);  // the budget needs more attempts than that
    EXPECT_TRUE(Exists(folder));
    r = Run({"publish", "--content-id", contentId, "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("\\{\"status\": \"1\", \"attempts\": ([0-9]+)\\}\n")));
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_NE(r.err.find("%"), std::string::npos);  // the progress line
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(StoredApps(uid), 0u);

    r = Run({"publish", "--content-id", contentId});
    EXPECT_EQ(r.exit, 1);  // no longer on this machine

    std::string downloadUrl, deleteUrl;
    for (int i = 0; i < 100 && downloadUrl.empty(); ++i) {
        r = Run({"list", "--user-id", uid, "--json"});
        ASSERT_EQ(r.exit, 0) << r.err;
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
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_GT(FileSize(dir / "app.bin").value_or(0), 1000000u);
    r = Run({"delete", "--url", deleteUrl, "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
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
    EXPECT_EQ(r.exit, 0) << r.err;
    r = Run({"merchant", "get", "--user-id", uid, "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("\"2088\", \"s@x.cn\", \"PRIVATE-KEY\", \"PUBLIC-KEY\"]"), std::string::npos) << r.out;
    r = Run({"check-update", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "{\"result\": \"-1\"}\n");
}

}  // namespace
}  // namespace vell
