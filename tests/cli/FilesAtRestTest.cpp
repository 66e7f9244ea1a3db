// What vellstream-cli leaves on disk: a data root private to the user (folders 0700, files
// 0600), files of earlier versions tightened at start, and the temporary folders of runs that
// ended without removing them cleaned up, while those of running programs stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 01000000;  // shows as "missing" in a failure
    return st.st_mode & 07777;
}

// A process id that no process has now: a child that has ended and been waited for.
pid_t GonePid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

class FilesAtRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp);
        fs::create_directories(dir / "waiting");
        for (auto* runner : {&cli, &waiting}) {
            runner->SetEnv("XDG_DATA_HOME", (dir / "data").string());
            runner->SetEnv("XDG_CONFIG_HOME", (dir / "config").string());
            runner->SetEnv("TMPDIR", tmp.string());
        }
    }
    fs::path Root() const { return dir / "data" / "vellstream"; }

    test::TempDir dir;
    fs::path tmp = dir / "tmp";
    test::CliRunner cli{dir.path()};
    // A second program that runs beside the first, with output files of its own.
    test::CliRunner waiting{dir / "waiting"};
};

TEST_F(FilesAtRestTest, AFreshDataRootIsPrivate) {
    // A lock makes every kind of file: the store, the books and app folders, the log.
    test::WriteFile(dir / "config/vellstream/settings.ini", "log_threshold = 0\n");
    test::EpubSpec spec;
    test::WriteEpub(dir / "b.epub", spec);
    auto r = cli.Run({"lock", "--user-id", "u1", "--name", "app", "--price", "1", "--presentations", "1", "--book",
                      (dir / "b.epub").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(Root() / "data/temp.db"));
    std::size_t checked = 0;
    EXPECT_EQ(ModeOf(Root()), 0700u);
    for (const auto& e : fs::recursive_directory_iterator(Root())) {
        unsigned expected = e.is_directory() ? 0700u : 0600u;
        EXPECT_EQ(ModeOf(e.path()), expected) << e.path();
        ++checked;
    }
    EXPECT_GT(checked, 5u);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the run's own temporary folder is gone";
}

TEST_F(FilesAtRestTest, FilesOfEarlierVersionsAreTightenedAtStart) {
    // As an earlier version left them: readable by everyone.
    struct Case {
        const char* path;  // below the data root, or the settings file
        bool folder;
        unsigned before, after;
    } cases[] = {
        {"", true, 0755, 0700},
        {"data", true, 0755, 0700},
        {"data/temp.db", false, 0644, 0600},
        {"log", true, 0775, 0700},
        {"log/Vellstream.log", false, 0664, 0600},
        {"config", true, 0755, 0700},
        {"config/PublishedApp.xml", false, 0644, 0600},
        {"books", true, 0755, 0700},
        {"books/u1_ABC", true, 0755, 0700},
        {"data/owner-only.db", false, 0400, 0400},  // nothing is ever loosened
    };
    for (const auto& c : cases) {
        fs::path p = Root() / c.path;
        if (c.folder) fs::create_directories(p);
        else test::WriteFile(p, "old");
    }
    for (const auto& c : cases) fs::permissions(Root() / c.path, static_cast<fs::perms>(c.before));
    fs::path settings = dir / "config/vellstream/settings.ini";
    test::WriteFile(settings, "log_threshold = 1\n");
    fs::permissions(settings, static_cast<fs::perms>(0644));
    fs::permissions(settings.parent_path(), static_cast<fs::perms>(0755));
    // A link in the data root is not followed: what it points at is not ours to change.
    test::WriteFile(dir / "elsewhere.txt", "x");
    fs::permissions(dir / "elsewhere.txt", static_cast<fs::perms>(0644));
    fs::create_symlink(dir / "elsewhere.txt", Root() / "data/link.db");

    auto r = cli.Run({"paths"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases) EXPECT_EQ(ModeOf(Root() / c.path), c.after) << c.path;
    EXPECT_EQ(ModeOf(settings), 0600u);
    EXPECT_EQ(ModeOf(settings.parent_path()), 0700u);
    EXPECT_EQ(ModeOf(dir / "elsewhere.txt"), 0644u);
    EXPECT_EQ(test::ReadFile(Root() / "data/temp.db"), "old") << "contents are left alone";
}

TEST_F(FilesAtRestTest, StaleProcessFoldersGoAndLiveOnesStay) {
    // A live vellstream-cli: it waits for a password on standard input held open.
    pid_t live = waiting.Start({"login", "--user", "u"}, true);
    ASSERT_GT(live, 0);
    fs::path liveFolder = tmp / ("vellstream-cli-" + std::to_string(live));
    // It has started once it has made its share of the data root.
    for (int i = 0; i < 500 && !fs::exists(Root() / "tmp.lock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::create_directories(liveFolder);

    pid_t gone = GonePid();
    struct Case {
        std::string name;
        bool stays;
        bool folder = true;
    } cases[] = {
        {"vellstream-cli-" + std::to_string(gone), false},
        {"vellstream-" + std::to_string(GonePid()), false},
        // The process id now belongs to another program (this test): the folder is stale.
        {"vellstream-cli-" + std::to_string(getpid()), false},
        {"vellstream-cli-" + std::to_string(live), true},
        {"vellstream-cli-0" + std::to_string(gone), true},  // not a name we make
        {"vellstream-cli-" + std::to_string(gone) + "x", true},
        {"other-" + std::to_string(gone), true},
        {"vellstream-" + std::to_string(GonePid()), true, false},  // a file, not a folder
    };
    for (const auto& c : cases) {
        if (c.folder) test::WriteFile(tmp / c.name / "unpacked/chapter.xhtml", "x");
        else test::WriteFile(tmp / c.name, "x");
    }
    // A link with a stale name is left alone, and so is the folder it points at.
    fs::create_directories(dir / "target");
    fs::create_directory_symlink(dir / "target", tmp / ("vellstream-cli-" + std::to_string(GonePid())));

    auto r = cli.Run({"paths"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "target"));

    auto ended = waiting.Finish(live);
    EXPECT_EQ(ended.status, 2) << "no password: " << ended.err;
}

TEST_F(FilesAtRestTest, TheSharedTemporaryFolderIsEmptiedOnlyWhenNoOtherProgramRuns) {
    test::WriteFile(Root() / "tmp/account.xml", "<Request>left by a run that was killed</Request>");
    pid_t live = waiting.Start({"login", "--user", "u"}, true);
    ASSERT_GT(live, 0);
    // The live one started alone and emptied the folder.
    for (int i = 0; i < 500 && fs::exists(Root() / "tmp/account.xml"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(Root() / "tmp/account.xml"));

    // While it runs, what another program puts there stays.
    test::WriteFile(Root() / "tmp/cover.png", "in use");
    EXPECT_EQ(cli.Run({"paths"}).status, 0);
    EXPECT_TRUE(fs::exists(Root() / "tmp/cover.png"));
    waiting.Finish(live);

    // Alone again: the leftovers go.
    EXPECT_EQ(cli.Run({"paths"}).status, 0);
    EXPECT_FALSE(fs::exists(Root() / "tmp/cover.png"));
}

}  // namespace
}  // namespace vell
