// The files of a download: the temporary file beside the target and its record in the data
// root while it runs, the target replaced only by a complete file, nothing left after, and the
// leftovers of processes that were killed removed by a later download or start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "service/CThreadDownload.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

class DownloadTaskFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s;
        s.serviceBaseUrl = peer.Base();
        s.httpTimeoutSeconds = 5;
        SetCurrentSettings(s);
        peer.Reply("/app.apk", std::string(200000, 'n'));
    }
    void TearDown() override { SetCurrentSettings(Settings{}); }

    void Run(CThreadDownload& task) {
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(WM_DOWNLOAD_DONE));
    }
    fs::path Records() const { return dir / "vellstream" / "downloads"; }
    std::vector<std::string> RecordNames() const { return ListFolder(Records()); }
    // A record as a download of process `pid` leaves it when it is killed.
    void WriteRecord(const std::string& name, long pid, const std::string& start, const std::vector<fs::path>& files) {
        std::string text = "vellstream-download 1\npid " + std::to_string(pid) + "\nstart " + start + "\n";
        for (const auto& f : files) text += "file " + f.string() + "\n";
        fs::create_directories(Records());
        test::WriteFile(Records() / name, text);
    }
    // The id of a process that has ended.
    static pid_t EndedProcess() {
        pid_t child = fork();
        if (child == 0) _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        return child;
    }

    test::TempDir dir;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    test::TestPeer peer;
    test::MessageSink sink;
};

TEST_F(DownloadTaskFilesTest, TheTemporaryFileSaysWhatItIs) {
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(CThreadDownload::TemporaryPathFor("/d/app.apk.tmp"), fs::path("/d/.app.apk.vellstream-download-" + pid));
    EXPECT_EQ(CThreadDownload::TemporaryPathFor("/d/app.apk"), fs::path("/d/.app.apk.vellstream-download-" + pid));
    EXPECT_EQ(CThreadDownload::TemporaryPathFor("app"), fs::path(".app.vellstream-download-" + pid));
}

// The window's way: the complete file at "FILE.tmp", which the window renames; recorded until
// the task goes, so that a kill before that rename leaves nothing for ever.
TEST_F(DownloadTaskFilesTest, AFileLeftForTheOwnerStaysRecordedUntilTheTaskGoes) {
    fs::path target = dir / "app.apk.tmp";
    auto task = std::make_unique<CThreadDownload>(sink.hwnd(), 1, 1, peer.Base() + "app.apk", target);
    Run(*task);
    EXPECT_EQ(task->result(), 0);
    EXPECT_EQ(fs::file_size(target), 200000u);
    EXPECT_FALSE(fs::exists(task->temporaryPath()));
    ASSERT_EQ(RecordNames().size(), 1u);
    EXPECT_NE(test::ReadFile(Records() / RecordNames()[0]).find("file " + target.string() + "\n"), std::string::npos);
    fs::rename(target, dir / "app.apk");  // as the window does
    task.reset();
    EXPECT_TRUE(RecordNames().empty());
    EXPECT_EQ(fs::file_size(dir / "app.apk"), 200000u);
}

// The command line's way: the publisher's file is replaced only by a complete download; a
// failed one leaves the old file and nothing else.
TEST_F(DownloadTaskFilesTest, TheTargetIsReplacedOnlyByACompleteFile) {
    struct Case {
        const char* name;
        std::string path;
        int result;
        std::string content;
    } cases[] = {
        {"complete", "app.apk", 0, std::string(200000, 'n')},
        {"not there", "missing.apk", -2, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = dir / "mine.apk";
        test::WriteFile(target, "old");
        CThreadDownload task(sink.hwnd(), 1, 1, peer.Base() + c.path, target,
                             CThreadDownload::Placement::ReplaceTarget);
        Run(task);
        EXPECT_EQ(task.result() == 0, c.result == 0) << task.result();
        EXPECT_EQ(test::ReadFile(target), c.content);
        EXPECT_FALSE(fs::exists(task.temporaryPath()));
        EXPECT_TRUE(RecordNames().empty());
    }
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"mine.apk", "vellstream"}));
}

TEST_F(DownloadTaskFilesTest, OnlyTheLeftoversOfProcessesThatAreGoneAreRemoved) {
    const pid_t gone = EndedProcess();
    auto file = [&](const std::string& name) {
        test::WriteFile(dir / name, "partial");
        return dir / name;
    };
    fs::path killed = file(".a.apk.vellstream-download-" + std::to_string(gone));
    fs::path handedOver = file("a.apk.tmp");
    fs::path running = file(".b.apk.vellstream-download-" + std::to_string(getpid()));
    fs::path reused = file(".c.apk.vellstream-download-" + std::to_string(getpid()));
    fs::path precious = file("precious.apk");
    fs::create_symlink(precious, dir / "link.apk");
    WriteRecord("killed", gone, "0", {killed, handedOver, dir / "link.apk"});
    // This process, as it is: still running, its download kept.
    WriteRecord("running", getpid(), "0", {running});
    // The same id, but a process that started at another time: the one that wrote it is gone.
    WriteRecord("reused", getpid(), "1", {reused});
    test::WriteFile(Records() / "notes.txt", "not a record\nfile " + precious.string() + "\n");
    // A record that was being written when its process was killed.
    test::WriteFile(Records() / (std::to_string(gone) + "-00ff.part-1234"), "vellstream-download 1\npid");

    EXPECT_EQ(CThreadDownload::RemoveAbandonedDownloads(), 3);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(handedOver));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::is_symlink(dir / "link.apk")) << "a link is not a leftover of ours";
    EXPECT_EQ(test::ReadFile(precious), "partial");
    EXPECT_EQ(RecordNames(), (std::vector<std::string>{"notes.txt", "running"}));

    // A download of this process removes them too, before it begins.
    WriteRecord("killed-again", gone, "0", {killed});
    test::WriteFile(killed, "partial");
    CThreadDownload task(sink.hwnd(), 1, 1, peer.Base() + "app.apk", dir / "new.apk",
                         CThreadDownload::Placement::ReplaceTarget);
    Run(task);
    EXPECT_EQ(task.result(), 0);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(RecordNames(), (std::vector<std::string>{"notes.txt", "running"}));
}

}  // namespace
}  // namespace vell
