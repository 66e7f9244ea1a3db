// Ctrl-C and SIGTERM while vellstream-cli works: the command ends early, removes its unpack
// folders and whatever it had half made, and exits with 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "store/LocalDatabase.h"
#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"
#include "support/platform/ZipWriter.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the peer's handlers until the test lets them go. Shared with the handlers, which may
// still be waking when the test body has ended.
struct Gate {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // True once opened; waits at most `time` for it.
    bool WaitOpen(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        return released.wait_for(lock, time, [&] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

bool NonEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && !fs::is_empty(folder, ec);
}

class InterruptionTest : public ::testing::Test {
protected:
    // One big book for every case: large stored entries of random bytes, so that unpacking
    // and packing take long enough to be caught in the middle.
    static void SetUpTestSuite() {
        shared_ = new test::TempDir;
        test::EpubSpec spec;
        spec.chapters = {"One", "Two", "Three"};
        std::mt19937_64 random(12345);
        for (int i = 0; i < 24; ++i) {
            std::string data(6 << 20, '\0');
            for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
                std::uint64_t v = random();
                std::memcpy(data.data() + at, &v, 8);
            }
            spec.extra.push_back({"OEBPS/media/part" + std::to_string(i) + ".bin", std::move(data), true});
        }
        test::WriteEpub(BigBook(), spec);
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static fs::path BigBook() { return *shared_ / "big.epub"; }

    void SetUp() override {
        fs::create_directories(tmp);
        test::WriteFile(dir / "settings.ini", "service_base_url = " + peer.Base() + "\nhttp_timeout_seconds = 60\n");
        cli.UseConfig(dir / "settings.ini");
        cli.SetEnv("XDG_DATA_HOME", (dir / "data").string());
        cli.SetEnv("XDG_CONFIG_HOME", (dir / "config").string());
        cli.SetEnv("TMPDIR", tmp.string());
    }

    fs::path Books() const { return dir / "data/vellstream/books"; }
    // The records of downloads under way in the data root.
    std::vector<fs::path> Records() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(dir / "data/vellstream/downloads", ec), end; !ec && it != end; it.increment(ec))
            found.push_back(it->path());
        return found;
    }
    std::size_t AppsInBooks() const {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(Books(), ec), end; !ec && it != end; it.increment(ec))
            n += it->path().filename().string().rfind("u1_", 0) == 0;
        return n;
    }
    std::size_t StoredApps(const std::string& userId) {
        // Read with the test's own view of the data root.
        test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        sqlite3* db = nullptr;
        std::vector<DatabaseRow> rows;
        if (OpenLocalDatabase(&db) == 0) ListApps(db, userId, rows);
        CloseLocalDatabase(db);
        return rows.size();
    }
    // A small book that locks in no time.
    fs::path SmallBook() {
        fs::path book = dir / "small.epub";
        if (!fs::exists(book)) {
            test::EpubSpec spec;
            spec.chapters = {"One", "Two", "Three"};
            test::WriteEpub(book, spec);
        }
        return book;
    }
    // Whether the process has stopped itself (state "T" in /proc).
    static bool StoppedByItself(pid_t pid) {
        std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    }

    // Starts the command, waits until `ready` holds, and sends the signal with the program
    // held still, so that it cannot finish between the check and the signal.
    test::CliResult Interrupt(const std::vector<std::string>& args, const std::function<bool(pid_t)>& ready, int signal,
                              bool holdInput = false) {
        pid_t pid = cli.Start(args, holdInput);
        EXPECT_GT(pid, 0);
        bool caught = false;
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (ready(pid)) {
                kill(pid, SIGSTOP);
                caught = true;
                break;
            }
            if (cli.EndsWithin(pid, 1ms)) break;
        }
        EXPECT_TRUE(caught) << "the command ended before the moment to interrupt it";
        kill(pid, signal);
        kill(pid, SIGCONT);
        // It ends by itself, and soon: a task that does not stop must not hold the exit.
        bool ended = cli.EndsWithin(pid, 30s);
        EXPECT_TRUE(ended) << "still running 30 s after the signal";
        if (!ended) kill(pid, SIGKILL);
        return cli.Finish(pid);
    }

    static test::TempDir* shared_;
    test::TempDir dir;
    fs::path tmp = dir / "tmp";
    test::TestPeer peer;
    test::CliRunner cli{dir.path()};
};

test::TempDir* InterruptionTest::shared_ = nullptr;

TEST_F(InterruptionTest, ReadingAndLockingBooksLeaveNothingBehind) {
    auto unpacking = [&](pid_t pid) { return NonEmptyFolder(tmp / ("vellstream-cli-" + std::to_string(pid))); };
    auto appFolderMade = [&](pid_t) { return NonEmptyFolder(Books()); };
    const std::vector<std::string> lock = {
        "lock",   "--user-id",        "u1",    "--name", "app", "--price", "1", "--presentations", "1",
        "--book", BigBook().string(), "--json"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<bool(pid_t)> ready;
        int signal;
        int status;
    } cases[] = {
        {"inspect, Ctrl-C while unpacking", {"inspect", BigBook().string()}, unpacking, SIGINT, 130},
        {"inspect, SIGTERM while unpacking", {"inspect", "--json", BigBook().string()}, unpacking, SIGTERM, 143},
        {"lock, Ctrl-C while unpacking", lock, unpacking, SIGINT, 130},
        {"lock, SIGTERM while the app folder is made", lock, appFolderMade, SIGTERM, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Interrupt(c.args, c.ready, c.signal);
        EXPECT_EQ(r.signal, 0) << "ended by the signal instead of exiting";
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "an interrupted command prints no result";
        EXPECT_TRUE(fs::is_empty(tmp)) << "unpack folders left in the temporary folder";
        EXPECT_FALSE(NonEmptyFolder(Books())) << "a half-made app folder is left";
    }
}

TEST_F(InterruptionTest, DownloadRemovesItsPartialFile) {
    // Sends slowly for as long as the client takes; released when the test ends.
    auto gate = std::make_shared<Gate>();
    peer.On("/slow.apk", [gate](const httplib::Request&, httplib::Response& res) {
        const std::size_t total = 400u << 20;
        res.set_content_provider(total, "application/octet-stream",
                                 [gate, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::string block(64 << 10, 'x');
                                     if (gate->WaitOpen(20ms)) return false;
                                     return offset < total && sink.write(block.data(), block.size());
                                 });
    });
    fs::path target = dir / "app.apk";
    fs::path partial;
    auto r = Interrupt(
        {"download", "--url", peer.Base() + "slow.apk", "--to", target.string()},
        [&](pid_t pid) {
            partial = dir / (".app.apk.vellstream-download-" + std::to_string(pid));
            return fs::exists(partial) && fs::file_size(partial) > 0;
        },
        SIGINT);
    gate->Open();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_TRUE(Records().empty()) << "the download's record is left";
}

// A download killed outright leaves its partial file and its record; the next download (or the
// next start) sees that the process is gone and removes both.
TEST_F(InterruptionTest, AKilledDownloadsLeftoverGoesWithTheNextDownload) {
    auto gate = std::make_shared<Gate>();
    peer.On("/slow.apk", [gate](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(400u << 20, "application/octet-stream",
                                 [gate](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     std::string block(64 << 10, 'x');
                                     if (gate->WaitOpen(20ms)) return false;
                                     return sink.write(block.data(), block.size());
                                 });
    });
    peer.Reply("/small.apk", std::string(5000, 'a'));
    test::WriteFile(dir / "app.apk", "the publisher's old file");
    fs::path partial;
    pid_t pid = cli.Start({"download", "--url", peer.Base() + "slow.apk", "--to", (dir / "app.apk").string()});
    ASSERT_GT(pid, 0);
    partial = dir / (".app.apk.vellstream-download-" + std::to_string(pid));
    bool writing = false;
    for (auto until = std::chrono::steady_clock::now() + 30s; !writing && std::chrono::steady_clock::now() < until;)
        writing = (fs::exists(partial) && fs::file_size(partial) > 0) || (std::this_thread::sleep_for(2ms), false);
    ASSERT_TRUE(writing);
    kill(pid, SIGKILL);
    cli.Finish(pid);
    gate->Open();
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(test::ReadFile(dir / "app.apk"), "the publisher's old file");

    auto r = cli.Run({"download", "--url", peer.Base() + "small.apk", "--to", (dir / "other.apk").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(partial)) << "the killed download's file is left";
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(fs::file_size(dir / "other.apk"), 5000u);
    EXPECT_EQ(test::ReadFile(dir / "app.apk"), "the publisher's old file");
}

// The lock records the app, then a signal comes: the app stays and is reported as locked, with
// exit status 0, so that a script that retries on 143 does not lock it twice. A signal before
// the lock began rolls everything back and exits 143.
TEST_F(InterruptionTest, ALockEndsAsItsRecordSays) {
    const std::vector<std::string> lock = {
        "lock",   "--user-id",          "u1",    "--name", "app", "--price", "1", "--presentations", "1",
        "--book", SmallBook().string(), "--json"};
    struct Case {
        const char* moment;
        int status;
        bool recorded;
    } cases[] = {
        {"lock-recorded", 0, true},
        {"lock-start", 143, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        cli.SetEnv("VELLSTREAM_TEST_PAUSE_AT", c.moment);
        auto r = Interrupt(
            lock, [](pid_t pid) { return StoppedByItself(pid); }, SIGTERM);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.recorded) {
            EXPECT_NE(r.out.find("{\"contentId\": \"u1_"), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << r.err;
            EXPECT_EQ(AppsInBooks(), 1u);
            EXPECT_EQ(StoredApps("u1"), 1u);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
            EXPECT_EQ(AppsInBooks(), 1u) << "only the app of the first case";
            EXPECT_EQ(StoredApps("u1"), 1u);
        }
        EXPECT_TRUE(fs::is_empty(tmp)) << "unpack folders left in the temporary folder";
    }
    cli.SetEnv("VELLSTREAM_TEST_PAUSE_AT", "");
}

TEST_F(InterruptionTest, WaitsThatNothingEndsAreCutShort) {
    // A reply that never comes: the request does not look at the stop request, so the process
    // ends without it once the grace period is over.
    auto gate = std::make_shared<Gate>();
    peer.On("/vell/login.do", [gate](const httplib::Request&, httplib::Response& res) {
        gate->WaitOpen(60s);
        res.set_content("<Response><status>0</status><userid>1</userid></Response>", "text/xml");
    });
    struct Case {
        const char* name;
        std::string input;  // sent to the held standard input
        std::function<bool(pid_t)> ready;
    } cases[] = {
        {"waiting for the service", "pw\n", [&](pid_t) { return peer.CountFor("/vell/login.do") > 0; }},
        // Nothing typed at the password prompt.
        {"waiting for the password", "", [&](pid_t) { return fs::exists(dir / "data/vellstream/tmp.lock"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "data/vellstream/tmp.lock");
        pid_t pid = cli.Start({"login", "--user", "u"}, true);
        ASSERT_GT(pid, 0);
        cli.SendInput(c.input);
        bool reached = false;
        for (auto until = std::chrono::steady_clock::now() + 30s; !reached && std::chrono::steady_clock::now() < until;)
            reached = c.ready(pid) || (std::this_thread::sleep_for(2ms), false);
        EXPECT_TRUE(reached);
        kill(pid, SIGINT);
        // The input stays open: only the signal can end the wait.
        bool ended = cli.EndsWithin(pid, 30s);
        EXPECT_TRUE(ended) << "the wait held the exit";
        if (!ended) kill(pid, SIGKILL);
        auto r = cli.Finish(pid);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    gate->Open();
}

}  // namespace
}  // namespace vell
