// Every service task against the development service, started by the test on a free loopback
// port.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "book/AppManifest.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Random.h"
#include "service/CThreadCheckAccount.h"
#include "service/CThreadCheckUpdate.h"
#include "service/CThreadDeleteApp.h"
#include "service/CThreadDownload.h"
#include "service/CThreadLoadOneImg.h"
#include "service/CThreadLoadPublishedApp.h"
#include "service/CThreadLogin.h"
#include "service/CThreadPublish.h"
#include "service/CThreadRegister.h"
#include "service/PublishPackage.h"
#include "service/PublishedAppRecord.h"
#include "support/platform/DevServiceProcess.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"

namespace vell {
namespace {

// Percent-encodes UTF-8 bytes, for the service's own test switches.
std::string Escape(const std::string& text) {
    // Letters, digits and - _ . / pass through; every other byte becomes '%' and two hex digits
    // from its high and low four bits. So '&' (0x26) becomes '%26', and a name holding it stays
    // one query value.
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
    // Points every task at the given service process with a 10-second timeout; TearDown restores
    // the default settings.
    void Use(const test::DevServiceProcess& svc) {
        Settings s;
        s.serviceBaseUrl = svc.baseUrl();
        s.httpTimeoutSeconds = 10;
        SetCurrentSettings(s);
    }
    void TearDown() override { SetCurrentSettings(Settings{}); }

    // Starts the task, expects 0, and waits on the fixture's sink for the given done message.
    template <typename Task>
    void RunTask(Task& task, UINT done) {
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(done, 60000));
    }
    // Returns the sign-in status the service gave and, when asked, the user id the transport kept.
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

    // A locked app as the locking task leaves it: the encrypted manifest, a picture and a
    // book file of the given size.
    std::pair<std::string, std::filesystem::path> MakeApp(const std::string& userId, const std::string& name,
                                                          std::size_t bookBytes) {
        std::string contentId = userId + "_" + RandomHex(16);
        auto folder = DataFolder("books") / contentId;
        std::string book(bookBytes, '\0');
        OsRandomFill(book.data(), book.size());
        test::WriteFile(folder / "{B}.epub", book);
        test::WriteFile(folder / "pic.png", "PNGBYTES");
        AppContent app;
        AesIv iv{};
        OsRandomFill(iv.data(), iv.size());
        SetAppFields(app, name, "3", "1", "pic.png", contentId, RandomHex(16), iv);
        AddBookEntry(app, "0", "Book", "{B}.jpg", "d", std::to_string(bookBytes), "a", "{B}.epub");
        EXPECT_EQ(WriteAppManifest(app, folder / "ebooks.xml"), 0);
        return {contentId, folder};
    }

    // Publishes as the main window does: a new attempt after every status but "1".
    int Publish(const std::string& contentId, const std::filesystem::path& folder,
                std::vector<std::vector<WPARAM>>* progress = nullptr) {
        int attempts = 0;
        std::string status;
        while (status != "1" && attempts < 30) {
            ++attempts;
            PublishPackage::Prepare(folder, contentId);
            test::MessageSink s;
            CThreadPublish task(s.hwnd(), 1, 2, contentId, folder);
            EXPECT_EQ(task.Start(), 0);
            EXPECT_TRUE(s.WaitFor(WM_UPLOAD_DONE, 60000));
            status = task.status();
            if (progress) {
                std::vector<WPARAM> values;
                for (const auto& m : s.Of(WM_TRANSFER_PROGRESS)) values.push_back(m.wParam);
                progress->push_back(values);
            }
        }
        EXPECT_EQ(status, "1");
        return attempts;
    }

    // Lists until the service has built something newer than `after`.
    std::vector<std::unique_ptr<PublishedAppRecord>> ListNewer(const std::string& userId, int after) {
        std::vector<std::unique_ptr<PublishedAppRecord>> records;
        for (int i = 0; i < 100 && records.empty(); ++i) {
            test::MessageSink s;
            CThreadLoadPublishedApp task(s.hwnd(), 0, userId, after);
            EXPECT_EQ(task.Start(), 0);
            EXPECT_TRUE(s.WaitFor(WM_APPLIST_DONE));
            for (const auto& m : s.Of(WM_APPLIST_ITEM))
                records.emplace_back(reinterpret_cast<PublishedAppRecord*>(m.lParam));
            if (records.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return records;
    }

    test::TempDir dir;
    // Declared after dir, which it reads, since members are built in that order.
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    test::MessageSink sink;
};

TEST_F(DevServiceTest, AccountStatuses) {
    test::DevServiceProcess svc;
    Use(svc);
    const std::string user = "张&三";
    std::string uid, uid2;
    // Register answers '0' and then '-1' for the same name; sign-in answers '0' with the same user
    // id, '-1' for a wrong password and '1' for an unknown name.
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
        {"inactive=" + user, "-2"},         {"active=" + user, "0"}, {"expired=" + user, "-4"}, {"active=" + user, "0"},
        {"fail-500=/vell/login.do", "500"},
    };
    for (const auto& c : cases) {
        std::string query = c.fault;
        // Only the value after the first '=' is escaped, so the switch name reaches the service as
        // written.
        auto eq = query.find('=');
        query = query.substr(0, eq + 1) + Escape(query.substr(eq + 1));
        ASSERT_TRUE(svc.SetFaults(query)) << c.fault;
        EXPECT_EQ(SignIn(user, "secret1"), c.status) << c.fault;
    }
    // With the service stopped, sign-in reports '404'.
    svc.Stop();
    EXPECT_EQ(SignIn(user, "secret1"), "404");
}

TEST_F(DevServiceTest, ResumedPublishThenListPictureDownloadAndDelete) {
    // The service keeps 1,000,000 bytes per attempt and builds the app 100 ms after the upload.
    const long long budget = 1000000;
    test::DevServiceProcess svc({"--upload-budget", std::to_string(budget), "--build-delay-ms", "100"});
    Use(svc);
    std::string uid;
    ASSERT_EQ(Register("publisher@example.com", "secret1", &uid), "0");
    auto [contentId, folder] = MakeApp(uid, "我的书 & more", 3500000);

    std::vector<std::vector<WPARAM>> progress;
    int attempts = Publish(contentId, folder, &progress);
    auto archive = PublishPackage::UploadArchivePath(folder, contentId);
    const std::uint64_t size = FileSize(archive).value_or(0);
    // More than three budgets, so at least four attempts; e.g. 3,500,000 bytes give (3,500,000 +
    // 999,999) / 1,000,000 = 4.
    ASSERT_GT(size, 3u * budget);
    // Each attempt got the budget's worth further and resumed where the service stood: the
    // bar never drops below what the service already held.
    EXPECT_EQ(attempts, static_cast<int>((size + budget - 1) / budget));
    // From the second attempt on, a is the number of attempts before it: e.g. a = 1 with a
    // 3,500,000-byte archive gives a floor of 100,000,000 / 3,500,000 = 28.
    for (std::size_t a = 1; a < progress.size(); ++a) {
        const WPARAM held = static_cast<WPARAM>(a * budget * 100 / size);
        ASSERT_FALSE(progress[a].empty()) << "attempt " << a + 1;
        for (WPARAM v : progress[a]) EXPECT_GE(v, held) << "attempt " << a + 1;
    }

    auto records = ListNewer(uid, -1);
    ASSERT_EQ(records.size(), 1u);
    const PublishedAppRecord& app = *records[0];
    // The listing wraps the title in {b} and {/b} and keeps the '&' and the UTF-8 bytes as sent.
    EXPECT_EQ(app.title, "{b}我的书 & more{/b}");

    CThreadLoadOneImg picture(sink.hwnd(), 1, true, app.pictureName, app.pictureUrl);
    RunTask(picture, WM_PICTURE_DONE);
    ASSERT_FALSE(picture.picturePath().empty());
    EXPECT_EQ(test::ReadFile(picture.picturePath()), "PNGBYTES");

    // The built app file is the archive, byte for byte.
    CThreadDownload download(sink.hwnd(), 1, 1, app.downloadUrl, dir / "app.apk.tmp");
    RunTask(download, WM_DOWNLOAD_DONE);
    EXPECT_EQ(download.result(), 0);
    EXPECT_EQ(Sha256Hex(test::ReadFile(dir / "app.apk.tmp")), Sha256Hex(test::ReadFile(archive)));

    // Without a Content-Length header the download gives result -2.
    ASSERT_TRUE(svc.SetFaults("no-content-length=1"));
    CThreadDownload unannounced(sink.hwnd(), 1, 1, app.downloadUrl, dir / "again.apk.tmp");
    RunTask(unannounced, WM_DOWNLOAD_DONE);
    EXPECT_EQ(unannounced.result(), -2);

    struct Case {
        std::string fault, status;
    } cases[] = {
        {"bought=" + std::to_string(app.id), "-2"},
        {"fail-500=/vell/deleteapp.do", "500"},
        {"clear-500=1&unbought=" + std::to_string(app.id), "0"},
        {"", "-1"},  // gone already
    };
    // All deletes target the same app. Bought gives '-2' and a forced server error gives '500'.
    // Clearing that error and the bought mark lets the delete succeed with '0', and a last delete
    // finds the app gone with '-1'.
    for (const auto& c : cases) {
        if (!c.fault.empty()) {
            ASSERT_TRUE(svc.SetFaults(c.fault)) << c.fault;
        }
        CThreadDeleteApp del(sink.hwnd(), 1, app.deleteUrl);
        RunTask(del, WM_DELETE_DONE);
        EXPECT_EQ(del.status(), c.status) << c.fault;
    }
}

TEST_F(DevServiceTest, MerchantSettingsRoundTrip) {
    // The service gets the client's own merchant passphrase, so both ends use the same one.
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
    // After storing, the reply holds eight values: index 2 is no longer '1', index 3 is '0', and
    // indexes 4 to 7 repeat the stored fields, the 3,000-byte key included.
    auto again = exchange("get", -1);
    ASSERT_EQ(again.size(), 8u);
    EXPECT_EQ(again[0], "1");
    EXPECT_NE(again[2], "1");
    EXPECT_EQ(again[3], "0");
    EXPECT_EQ(std::vector<std::string>(again.begin() + 4, again.end()),
              (std::vector<std::string>{"2088000", "shop@example.com", privateKey, "ALIPAYPUB"}));
    // The key never shows in the service's log.
    EXPECT_EQ(svc.log().find(privateKey), std::string::npos);
}

TEST_F(DevServiceTest, UpdateCheck) {
    test::DevServiceProcess svc;
    Use(svc);
    CThreadCheckUpdate current(sink.hwnd());
    RunTask(current, WM_UPDATE_CHECKED);
    // '-1' when no newer client is offered; with the newer-client switch the result is the offered
    // URL itself.
    EXPECT_EQ(current.result(), "-1");
    ASSERT_TRUE(svc.SetFaults("newer-client=" + Escape("http://127.0.0.1/vellstream-2.deb")));
    CThreadCheckUpdate newer(sink.hwnd());
    RunTask(newer, WM_UPDATE_CHECKED);
    EXPECT_EQ(newer.result(), "http://127.0.0.1/vellstream-2.deb");
}

}  // namespace
}  // namespace vell
