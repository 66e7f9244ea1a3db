// The whole road of one app on the command line, against the development service: register,
// sign in, publish an app locked on this machine, list, download, delete.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "book/AppManifest.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Random.h"
#include "store/LocalDatabase.h"
#include "support/platform/CliRunner.h"
#include "support/platform/DevServiceProcess.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

namespace vell {
namespace {

class PublishCommandTest : public ::testing::Test {
protected:
    test::CliResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        // No data home is set on the runner here. The dataHome member sets XDG_DATA_HOME for the
        // test process, which LockApp and StoredApps use as well.
        test::WriteFile(dir / "settings.ini", "service_base_url = " + svc.baseUrl() + "\nhttp_timeout_seconds = 10\n");
        test::CliRunner cli(dir.path());
        cli.UseConfig(dir / "settings.ini");
        return cli.Run(args, input);
    }

    // An app as the locking task leaves it: folder under books/ and its row in the store.
    std::pair<std::string, std::filesystem::path> LockApp(const std::string& userId, std::size_t bytes) {
        // Same form as the ids the lock command produces: the user id, an underscore, then random
        // hex.
        std::string contentId = userId + "_" + RandomHex(16);
        auto folder = DataFolder("books") / contentId;
        std::string book(bytes, '\0');
        // Random bytes stand in for the book. For 1,000,000 bytes under the service's 400000
        // upload budget, two attempts are not enough, as the first test expects.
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
        CreateAppTable(db);  // made by the first app; a second call fails harmlessly
        // The folder is stored with a trailing slash, and the picture is stored as its full path.
        EXPECT_EQ(AddApp(db, {contentId, "CLI App", "1", "0", (folder / "pic.png").string(), folder.string() + "/", key,
                              userId}),
                  0);
        CloseLocalDatabase(db);
        return {contentId, folder};
    }

    // Publishing removes the app's row, so this count drops to 0 after a successful publish.
    std::size_t StoredApps(const std::string& userId) {
        sqlite3* db = nullptr;
        std::vector<DatabaseRow> rows;
        OpenLocalDatabase(&db);
        ListApps(db, userId, rows);
        CloseLocalDatabase(db);
        return rows.size();
    }

    // A runner of its own, with its own output files, for programs that run at the same time.
    std::unique_ptr<test::CliRunner> Runner(const std::string& name) {
        test::WriteFile(dir / "settings.ini", "service_base_url = " + svc.baseUrl() + "\nhttp_timeout_seconds = 10\n");
        std::filesystem::create_directories(dir / name);
        auto runner = std::make_unique<test::CliRunner>(dir / name);
        runner->UseConfig(dir / "settings.ini");
        return runner;
    }

    std::string SignedInUser(const std::string& name) {
        auto r = Run({"register", "--user", name, "--json"}, "secret1\n");
        EXPECT_EQ(r.status, 0) << r.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, std::regex("\"userId\": \"([^\"]+)\"")));
        // Returns an empty id when registration printed none, so the test fails on the checks
        // instead of crashing.
        return m.size() > 1 ? m[1].str() : std::string();
    }

    // The app's files, as the service's built app must hold them.
    static std::map<std::string, std::string> Content(const std::filesystem::path& folder) {
        // Only the top-level names in the folder are read, keyed by file name.
        std::map<std::string, std::string> files;
        for (const auto& name : ListFolder(folder)) files[name] = test::ReadFile(folder / name);
        return files;
    }

    // Whether the service built an app from exactly these files, every entry's CRC right.
    bool AtTheService(const std::map<std::string, std::string>& files) {
        // Polls up to 100 times, 100 ms apart (about ten seconds), scanning every app.apk the
        // service has built.
        for (int wait = 0; wait < 100; ++wait) {
            for (const auto& name : ListFolder(svc.dataDir() / "apps")) {
                auto entries = test::ReadZip(svc.dataDir() / "apps" / name / "app.apk");
                std::map<std::string, std::string> got;
                // An empty archive never counts. Each entry's CRC must be right, and the
                // name-to-content map must equal files exactly, so extra or missing entries fail.
                bool crcs = !entries.empty();
                for (const auto& e : entries) {
                    got[e.name] = e.data;
                    crcs = crcs && e.crcOk;
                }
                if (crcs && got == files) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    test::TempDir dir;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    // The upload budget forces large apps to take several attempts; the build delay keeps each
    // build from finishing instantly.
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

    // Locks a 1,000,000-byte app directly into the data root, as the lock command would.
    auto [contentId, folder] = LockApp(uid, 1000000);
    ASSERT_EQ(StoredApps(uid), 1u);
    r = Run({"publish", "--content-id", contentId, "--max-attempts", "2", "--json"});
    EXPECT_EQ(r.status, 1);  // the budget needs more attempts than that
    // A failed publish keeps the app's folder for a later try.
    EXPECT_TRUE(Exists(folder));
    r = Run({"publish", "--content-id", contentId, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole stdout must be this single JSON line, with at least one attempt counted.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("\\{\"status\": \"1\", \"attempts\": ([0-9]+)\\}\n")));
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_NE(r.err.find("%"), std::string::npos);  // the progress line
    // On a pipe: whole lines only, each attempt's progress before its status.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)publish: attempt 1: [0-9]+%  [^\n]*\n"))) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)publish: attempt 1: status [^\n]*\n"))) << r.err;
    // A successful publish removes both the folder and the stored row.
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(StoredApps(uid), 0u);

    r = Run({"publish", "--content-id", contentId});
    EXPECT_EQ(r.status, 1);  // no longer on this machine

    std::string downloadUrl, deleteUrl;
    // Polls the listing up to 100 times until the service has built the app and offers its
    // download and delete links.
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
    // The download must be larger than the book alone, which was 1,000,000 bytes.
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
    // Stores merchant settings whose private key file holds 11 characters plus a newline.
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
        // The private key must be absent from stdout unless --show-secrets was passed, and always
        // absent from stderr.
        bool hidden = std::find(c.more.begin(), c.more.end(), "--show-secrets") == c.more.end();
        if (hidden) {
            EXPECT_EQ(r.out.find("PRIVATE-KEY"), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err.find("PRIVATE-KEY"), std::string::npos) << r.err;
    }
    r = Run({"check-update", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The development service answers the update check with "-1".
    EXPECT_EQ(r.out, "{\"result\": \"-1\"}\n");
}

TEST_F(PublishCommandTest, TwoPublishesFromOneDataRootTakeTurnsAndBothAppsArriveWhole) {
    const std::string uid = SignedInUser("two@example.com");
    auto [first, firstFolder] = LockApp(uid, 1000000);
    auto [second, secondFolder] = LockApp(uid, 1000000);
    // The third app is small. It is used only to show that a publish with --no-wait refuses while
    // another publish is running.
    auto [third, thirdFolder] = LockApp(uid, 1000);
    const auto firstFiles = Content(firstFolder), secondFiles = Content(secondFolder);
    // The budget takes several attempts per app, so the two runs overlap.
    auto a = Runner("a"), b = Runner("b");
    // Start returns the child's pid without waiting, so both publishes run at once.
    pid_t pa = a->Start({"publish", "--content-id", first});
    pid_t pb = b->Start({"publish", "--content-id", second});
    // Waits until an upload has reached the service, so the third run is sure to overlap the other
    // two.
    ASSERT_TRUE(svc.WaitForLog("&style=1 "));
    // Meanwhile a third one refuses rather than wait.
    auto r = Run({"publish", "--content-id", third, "--no-wait", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("publish: another upload from this data root is running\n"), std::string::npos) << r.err;
    // Even the refusal must print JSON output to which JsonProblem has no objection.
    EXPECT_EQ(test::JsonProblem(r.out, dir.path()), "") << r.out;
    EXPECT_TRUE(Exists(thirdFolder));
    auto ra = a->Finish(pa), rb = b->Finish(pb);
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    const std::string waiting = "publish: another upload from this data root is running; waiting\n";
    // At least one of the two runs had to report that it was waiting for the other.
    EXPECT_NE((ra.err + rb.err).find(waiting), std::string::npos) << ra.err << rb.err;
    EXPECT_TRUE(AtTheService(firstFiles));
    EXPECT_TRUE(AtTheService(secondFiles));
    // One after the other: nothing of the later app reached the service before the earlier
    // one was accepted, and nothing of the third at all.
    const std::string log = svc.log();
    // Which app went first is decided by which content id appears first in the service log.
    const bool firstWent = log.find(first) < log.find(second);
    const std::string& earlier = firstWent ? first : second;
    const std::string& later = firstWent ? second : first;
    // The later app's first log entry must come after the earlier app was received and after the
    // first acceptance.
    EXPECT_GT(log.find(later), log.find(earlier + " received"));
    EXPECT_GT(log.find(later), log.find(", accepted"));
    EXPECT_EQ(log.find(third), std::string::npos);
    // Both published rows are gone, so only the third app's row remains.
    EXPECT_EQ(StoredApps(uid), 1u);
}

// Both cases take the app's files before spoiling the folder. The service must then receive
// exactly those files: no leftover and no damaged archive may slip into the upload.
TEST_F(PublishCommandTest, OurLeftoversAndADamagedArchiveNeverReachTheService) {
    const std::string uid = SignedInUser("left@example.com");
    struct Case {
        const char* what;
        std::function<void(const std::string& contentId, const std::filesystem::path& folder)> spoil;
        bool repacked;  // the command says it packed a damaged archive again
    } cases[] = {
        {"a partial archive and half-saved files left by a kill",
         [](const std::string& id, const std::filesystem::path& folder) {
             // Leftovers of the kinds the command itself writes: a partial archive, a half-saved
             // manifest, a deflate temporary file, and an old archive beside the app folder.
             test::WriteFile(folder / (id + ".zip.part"), std::string(300000, 'p'));
             test::WriteFile(folder / "ebooks.xml.part-00112233aabb", "half");
             test::WriteFile(folder / ".deflate-Qw3rTy", std::string(1000, 'd'));
             test::WriteFile(folder.parent_path() / (id + ".zip"), "an old build archive");
         },
         false},
        {"an upload archive cut short",
         [this](const std::string& id, const std::filesystem::path& folder) {
             // Packed by a first attempt the service did not take, then cut in half.
             ASSERT_TRUE(svc.SetFaults("fail-500=/uploadEbooksZip.do"));
             auto r = Run({"publish", "--content-id", id, "--max-attempts", "1"});
             ASSERT_EQ(r.status, 1) << r.err;
             ASSERT_TRUE(svc.SetFaults("clear-500=1"));
             const auto archive = folder / (id + ".zip");
             const std::string whole = test::ReadFile(archive);
             ASSERT_GT(whole.size(), 1000u);
             test::WriteFile(archive, whole.substr(0, whole.size() / 2));
             std::filesystem::remove(folder / "uploadRequest.xml");
         },
         true},
    };
    for (const auto& c : cases) {
        auto [contentId, folder] = LockApp(uid, 500000);
        const auto files = Content(folder);
        c.spoil(contentId, folder);
        auto r = Run({"publish", "--content-id", contentId, "--max-attempts", "10"});
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        // Only the cut archive should make the command report that it packed again.
        EXPECT_EQ(r.err.find("damaged") != std::string::npos, c.repacked) << c.what << "\n" << r.err;
        EXPECT_TRUE(AtTheService(files)) << c.what;
        EXPECT_FALSE(Exists(folder)) << c.what;
    }
}

TEST_F(PublishCommandTest, TheSameRefusalThreeTimesAfterARepackStops) {
    const std::string uid = SignedInUser("refused@example.com");
    auto [contentId, folder] = LockApp(uid, 1000);
    // Every upload is refused with status -7.
    ASSERT_TRUE(svc.SetFaults("refuse-uploads=-7"));
    auto r = Run({"publish", "--content-id", contentId, "--max-attempts", "20", "--json"});
    // Four attempts: the first refusal causes the archive to be packed again, and the three
    // refusals after that stop the run well before its limit of 20 attempts.
    EXPECT_EQ(r.status, 1);
    // The first refusal has the archive packed again; three more after that end it.
    EXPECT_EQ(r.out,
              "{\"status\": \"-7\", \"attempts\": 4, \"error\": \"the service refused the upload with status -7 "
              "3 times after the app was packed again; stopped\"}\n");
    EXPECT_NE(r.err.find("publish: the service refused the upload with status -7 3 times"), std::string::npos) << r.err;
    // A refused app stays on this machine, with its folder and row intact.
    EXPECT_TRUE(Exists(folder));
    EXPECT_EQ(StoredApps(uid), 1u);
    // "-1" (no usable reply) is no refusal: it is tried as often as allowed.
    ASSERT_TRUE(svc.SetFaults("refuse-uploads=&fail-500=/uploadEbooksZip.do"));
    r = Run({"publish", "--content-id", contentId, "--max-attempts", "5", "--json"});
    EXPECT_EQ(r.status, 1);
    // Since -1 does not count as a refusal, all five allowed attempts are used.
    EXPECT_EQ(r.out, "{\"status\": \"-1\", \"attempts\": 5}\n");
    ASSERT_TRUE(svc.SetFaults("clear-500=1"));
    // With the fault cleared, the same app publishes normally.
    r = Run({"publish", "--content-id", contentId});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PublishCommandTest, AnAppThatCannotBePackedStopsAfterOneAttemptWithTheWindowsMessage) {
    const std::string uid = SignedInUser("unpacked@example.com");
    auto [contentId, folder] = LockApp(uid, 1000);
    // A folder where packing puts its partial archive is no file of ours to remove, so the
    // archive cannot be packed.
    std::filesystem::create_directories(folder / (contentId + ".zip.part") / "inside");
    auto r = Run({"publish", "--content-id", contentId, "--max-attempts", "5", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string message = "应用程序打包失败，请检查磁盘空间后重新发布！";
    // The status is empty and only one attempt is made: a packing failure is not retried.
    EXPECT_EQ(r.out, "{\"status\": \"\", \"attempts\": 1, \"error\": \"" + message + "\"}\n");
    EXPECT_EQ(test::JsonProblem(r.out, dir.path()), "") << r.out;
    EXPECT_NE(r.err.find("publish: " + message + "\n"), std::string::npos) << r.err;
    // Nothing was sent, and the app stays for a later attempt.
    EXPECT_FALSE(svc.WaitForLog("&style=1 ", 1, std::chrono::milliseconds(0)));
    EXPECT_EQ(StoredApps(uid), 1u);
}

TEST_F(PublishCommandTest, AttemptsAreASecondApartAndCtrlCEndsThePauseBeforeTheNext) {
    const std::string uid = SignedInUser("pause@example.com");
    auto [contentId, folder] = LockApp(uid, 1000);
    ASSERT_TRUE(svc.SetFaults("fail-500=/uploadEbooksZip.do"));
    // Two failed attempts with the pause between them; only a lower bound is checked.
    const auto start = std::chrono::steady_clock::now();
    auto r = Run({"publish", "--content-id", contentId, "--max-attempts", "2", "--json"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "{\"status\": \"-1\", \"attempts\": 2}\n");
    // Two failed attempts with one pause between them take at least 900 ms, which is a lower bound
    // with slack for a pause of about a second.
    EXPECT_GE(took, std::chrono::milliseconds(900));

    // Interrupted in the pause after a failed attempt: no other attempt, the app stays.
    const std::size_t before = svc.log().size();
    auto runner = Runner("interrupted");
    pid_t pid = runner->Start({"publish", "--content-id", contentId});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(svc.WaitForLog("&style=1 -> 500", 3));
    // SIGINT is sent while the run is pausing after a failed upload.
    kill(pid, SIGINT);
    ASSERT_TRUE(runner->EndsWithin(pid, std::chrono::seconds(10)));
    auto ended = runner->Finish(pid);
    // 130 is 128 plus SIGINT's signal number 2, the usual exit status for a program ended by
    // Ctrl-C.
    EXPECT_EQ(ended.status, 130) << ended.err;
    const std::string later = svc.log().substr(before);
    std::size_t attempts = 0;
    // Counts upload markers that appear in the log after the interrupted run started.
    for (auto at = later.find("&style=1 "); at != std::string::npos; at = later.find("&style=1 ", at + 1)) ++attempts;
    EXPECT_EQ(attempts, 1u) << later;
    EXPECT_TRUE(Exists(folder));
    EXPECT_EQ(StoredApps(uid), 1u);
}

}  // namespace
}  // namespace vell
