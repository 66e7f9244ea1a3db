// Both programs after a crash or beside a damaged store: a lock killed at a random moment loses
// nothing and leaves nothing after the next start; a damaged store is refused by the command
// line and moved aside by the window only on "是".
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "book/AppFolderRecovery.h"
#include "store/LocalDatabase.h"
#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

using namespace vell;
using vell::test::CliResult;
using vell::test::CliRunner;
using vell::test::ReadFile;
using vell::test::ScopedEnv;
using vell::test::TempDir;
using vell::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Bytes that compress no better than a photograph, so that a lock takes a moment.
std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

class CrashRecoveryTest : public ::testing::Test {
protected:
    CrashRecoveryTest()
        : data_("XDG_DATA_HOME", (dir_ / "share").string()),
          config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
          tmp_("TMPDIR", (dir_ / "tmp").string()),
          runtime_("XDG_RUNTIME_DIR", (dir_ / "run").string()),
          cli_(dir_.path()) {
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "run");
    }

    fs::path Root() const { return dir_ / "share" / "vellstream"; }
    fs::path Books() const { return Root() / "books"; }
    fs::path DbFile() const { return Root() / "data" / "temp.db"; }

    // A book of a few chapters and `imageBytes` of pictures.
    fs::path Book(const std::string& name, std::size_t imageBytes = 0) {
        vell::test::EpubSpec spec;
        spec.title = name;
        spec.chapters = {"One", "Two", "Three", "Four"};
        for (std::size_t i = 0; imageBytes && i < 4; ++i)
            spec.extra.push_back({"OEBPS/images/p" + std::to_string(i) + ".jpg",
                                  "\xff\xd8\xff\xe0" + Noise(imageBytes / 4, static_cast<unsigned>(i + name.size()))});
        fs::path path = dir_ / (name + ".epub");
        vell::test::WriteEpub(path, spec);
        return path;
    }
    std::vector<std::string> LockArgs(const std::vector<fs::path>& books) {
        std::vector<std::string> args = {"lock", "--user-id",       "u_7", "--name", "应用", "--price",
                                         "1.00", "--presentations", "0"};
        for (const auto& b : books) {
            args.push_back("--book");
            args.push_back(b.string());
            args.push_back("--free");
            args.push_back("1");
        }
        return args;
    }
    static std::vector<DatabaseRow> Rows() {
        sqlite3* db = nullptr;
        std::vector<DatabaseRow> rows;
        if (OpenLocalDatabase(&db) == 0) {
            CreateAppTable(db);
            ListAllApps(db, rows);
        }
        CloseLocalDatabase(db);
        return rows;
    }
    // Every row has a complete folder, every folder a row, nothing hidden or partial is left.
    void ExpectConsistent(const std::string& when) {
        std::set<std::string> recorded;
        for (const auto& row : Rows()) {
            recorded.insert(row[kAppContentId]);
            AppRow read;
            std::string why;
            EXPECT_TRUE(AppFolderRecovery::ReadAppFolder(Books() / row[kAppContentId], read, &why))
                << when << ": the row of " << row[kAppContentId] << " has no complete folder: " << why;
        }
        for (const auto& name : Names(Books())) {
            EXPECT_FALSE(name.empty() || name[0] == '.') << when << ": left behind: " << name;
            EXPECT_TRUE(recorded.count(name)) << when << ": a folder without a row: " << name;
            for (const auto& inside : Names(Books() / name))
                EXPECT_EQ(inside.find(".part"), std::string::npos)
                    << when << ": left behind: " << name << "/" << inside;
        }
    }
    // The store and books folder as bytes, to see that a refusal changed nothing.
    std::string Snapshot() {
        std::string all = fs::exists(DbFile()) ? ReadFile(DbFile()) : "<no store>";
        for (const auto& e : fs::recursive_directory_iterator(Books())) all += "|" + e.path().string();
        for (const auto& name : Names(DbFile().parent_path())) all += "|" + name;
        return all;
    }

    TempDir dir_;
    ScopedEnv data_, config_, tmp_, runtime_;
    CliRunner cli_;
};

// Kills at random moments of a lock; each next start finds the old state or the new app.
TEST_F(CrashRecoveryTest, ALockKilledAtARandomMomentLosesNothingAfterTheNextStart) {
    std::vector<fs::path> books = {Book("甲", 3u << 20), Book("乙", 3u << 20), Book("丙", 3u << 20)};
    // The second of two whole locks gives the time one takes beside a store that holds apps.
    auto span = std::chrono::microseconds(0);
    for (int i = 0; i < 2; ++i) {
        auto started = std::chrono::steady_clock::now();
        CliResult whole = cli_.Run(LockArgs(books));
        ASSERT_EQ(whole.status, 0) << whole.err;
        span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    }
    std::size_t apps = 2;

    std::mt19937 rng(std::random_device{}());
    const int kills = std::getenv("VELL_KILLS") ? std::atoi(std::getenv("VELL_KILLS")) : 8;
    int cut = 0;
    for (int k = 0; k < kills; ++k) {
        // Up to a little beyond the whole run, so that some kills come after the row.
        const auto delay = std::chrono::microseconds(rng() % (span.count() * 11 / 10 + 1));
        const std::string when = "kill " + std::to_string(k) + " after " + std::to_string(delay.count()) + " us";
        pid_t pid = cli_.Start(LockArgs(books));
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        CliResult killed = cli_.Finish(pid);
        if (killed.signal == SIGKILL) ++cut;
        // The next start of either program repairs; a command that touches nothing will do.
        CliResult next = cli_.Run({"paths"});
        EXPECT_EQ(next.status, 0) << when << ": " << next.err;
        ExpectConsistent(when);
        const std::size_t now = Rows().size();
        EXPECT_TRUE(now == apps || now == apps + 1) << when << ": " << now << " apps after " << apps;
        apps = now;
    }
    std::cout << "[          ] " << cut << " of " << kills << " locks cut off by SIGKILL; " << apps << " apps locked\n";
}

// The command line never takes a damaged store for a new one: the commands that use it refuse
// and change nothing; the others go on without it.
TEST_F(CrashRecoveryTest, TheCommandLineRefusesADamagedStoreAndChangesNothing) {
    CliResult locked = cli_.Run(LockArgs({Book("书")}));
    ASSERT_EQ(locked.status, 0) << locked.err;
    const std::string store = ReadFile(DbFile());
    const std::string contentId = Rows().at(0)[kAppContentId];
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"random bytes", Noise(8192, 3)},
        {"truncated", store.substr(0, store.size() / 2)},
        {"0 bytes beside an app", ""},
    };
    for (const auto& c : cases) {
        WriteFile(DbFile(), c.bytes);
        const std::string before = Snapshot();
        for (const std::vector<std::string>& args :
             {LockArgs({Book("另一本")}), std::vector<std::string>{"publish", "--content-id", contentId}}) {
            CliResult refused = cli_.Run(args);
            EXPECT_EQ(refused.status, 1) << c.what << " " << args[0];
            EXPECT_NE(refused.err.find("the local store cannot be read"), std::string::npos) << c.what << refused.err;
            EXPECT_NE(refused.err.find("nothing was changed"), std::string::npos) << c.what << refused.err;
            EXPECT_EQ(refused.out, "") << c.what;
            EXPECT_EQ(Snapshot(), before) << c.what << " " << args[0];
        }
        CliResult other = cli_.Run({"paths"});
        EXPECT_EQ(other.status, 0) << c.what << other.err;
        EXPECT_EQ(Snapshot(), before) << c.what << ": paths";
    }
}

// The window asks before anything else; "否" (or closing the box) ends it with nothing changed,
// "是" moves the store aside, starts a new one and records the apps of the books folder again.
TEST_F(CrashRecoveryTest, TheWindowAsksAboutADamagedStoreAndMovesItAsideOnlyOnYes) {
    CliResult locked = cli_.Run(LockArgs({Book("书")}));
    ASSERT_EQ(locked.status, 0) << locked.err;
    const DatabaseRow row = Rows().at(0);
    WriteFile(DbFile(), Noise(4096, 5));
    const std::string damaged = ReadFile(DbFile());
    const std::string before = Snapshot();

    auto play = [&](const std::string& answer, const std::string& then) {
        fs::path script = dir_ / "answer.vsa";
        WriteFile(script,
                  "timeout 20000\n"
                  "wait VellMsgBox\n"
                  "expect VellMsgBox/msg text 本地数据库已损坏，无法读取。是否将其移到一旁并新建？\n"
                  "expect VellMsgBox/caption text 提示信息\n"
                  "click VellMsgBox/" +
                      answer +
                      "\n"
                      "gone VellMsgBox\n" +
                      then);
        CliRunner window(dir_.path());
        window.SetEnv("SDL_VIDEODRIVER", "dummy");
        return window.RunProgram(
            {(vell::test::BinaryFolder() / "vellstream").string(), "--automation", script.string()});
    };
    CliResult no = play("no", "");
    EXPECT_EQ(no.status, 1) << no.err;
    EXPECT_NE(no.err.find("nothing was changed"), std::string::npos) << no.err;
    EXPECT_EQ(Snapshot(), before);

    // With the store moved aside nobody is signed in: the registration window opens, and its
    // close button ends the program.
    CliResult yes = play("yes", "wait VellCRegisterWnd\nclick VellCRegisterWnd/closebtn\n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    std::vector<std::string> aside;
    for (const auto& name : Names(DbFile().parent_path()))
        if (std::regex_match(name, std::regex(R"(temp\.db\.damaged-\d{8}-\d{6})"))) aside.push_back(name);
    ASSERT_EQ(aside.size(), 1u) << yes.err;
    EXPECT_EQ(ReadFile(DbFile().parent_path() / aside[0]), damaged);
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << yes.err;
    EXPECT_EQ(DatabaseRow(rows[0].begin() + 1, rows[0].end()), DatabaseRow(row.begin() + 1, row.end()));
    ExpectConsistent("after the yes");
}

}  // namespace
