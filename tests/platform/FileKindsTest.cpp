// Syncing files and folders, and telling regular files from what only looks like one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::TempDir;
using vell::test::WriteFile;

// IsRegularFile follows a link and judges its target: the link to book.epub counts, the link to
// /dev/zero does not, and a FIFO, a folder or a missing name all give false.
TEST(FileKinds, OnlyRegularFilesAreFilesAndSyncingSaysWhetherItWorked) {
    TempDir dir;
    WriteFile(dir / "book.epub", "x");
    fs::create_directories(dir / "folder.epub");
    ASSERT_EQ(::mkfifo((dir / "fifo.epub").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.epub");
    fs::create_symlink(dir / "book.epub", dir / "link.epub");
    struct Case {
        const char* name;
        bool regular;
    } cases[] = {{"book.epub", true},  {"link.epub", true},  {"folder.epub", false},
                 {"fifo.epub", false}, {"zero.epub", false}, {"missing.epub", false}};
    for (const auto& c : cases) EXPECT_EQ(IsRegularFile(dir / c.name), c.regular) << c.name;

    // Syncing reports failure as false: a missing file fails, and so does a folder sync given a
    // file.
    EXPECT_TRUE(SyncFile(dir / "book.epub"));
    EXPECT_FALSE(SyncFile(dir / "missing.epub"));
    EXPECT_TRUE(SyncFolder(dir.path()));
    EXPECT_FALSE(SyncFolder(dir / "book.epub")) << "a file is no folder";
}
