/*
 * Exercises the platform file helpers in a fresh temporary folder per test: saving, loading,
 * copying, moving, listing and deleting; removing trees alone, beside another remover and in the
 * background; choosing data folders from environment variables; saving images by extension;
 * checking web addresses; and tightening modes. Each helper reports failure through its return
 * value, an empty optional or an empty list, so the tests check those values instead of catching
 * exceptions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "platform/UrlOpener.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ScopedEnv;
using vell::test::TempDir;

TEST(FileSystem, SaveLoadCopyMoveDelete) {
    TempDir dir;
    // Seven bytes with an embedded NUL, a CR LF pair and a three-byte UTF-8 character, given with
    // an explicit length so the string does not stop at the NUL; the round trip shows bytes are
    // stored with no text translation.
    std::string bytes("a\0b\r\n中", 7);
    ASSERT_TRUE(SaveFile(dir / "one.bin", bytes));
    EXPECT_EQ(LoadFile(dir / "one.bin"), bytes);
    EXPECT_EQ(FileSize(dir / "one.bin"), 7u);
    ASSERT_TRUE(SaveFile(dir / "other.bin", "x"));
    // The copy replaces the one-byte other.bin, so afterwards it must hold the seven bytes of
    // one.bin.
    ASSERT_TRUE(CopyFileOverwrite(dir / "one.bin", dir / "other.bin"));
    EXPECT_EQ(LoadFile(dir / "other.bin"), bytes);
    ASSERT_TRUE(MoveEntry(dir / "other.bin", dir / "moved.bin"));
    EXPECT_FALSE(Exists(dir / "other.bin"));
    // The expected listing is names only, in alphabetical order, and the comparison relies on that
    // order.
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"moved.bin", "one.bin"}));
    EXPECT_TRUE(DeleteFileAt(dir / "moved.bin"));
    // A second delete returns false, unlike RemoveTree, which counts an absent tree as removed.
    EXPECT_FALSE(DeleteFileAt(dir / "moved.bin"));
}

TEST(FileSystem, FailuresAreReportedNotThrown) {
    TempDir dir;
    EXPECT_FALSE(LoadFile(dir / "missing"));
    EXPECT_FALSE(LoadFile(dir.path()));  // a folder is not a file
    EXPECT_FALSE(SaveFile(dir / "no/such/folder/file", "x"));
    EXPECT_FALSE(CopyFileOverwrite(dir / "missing", dir / "x"));
    EXPECT_FALSE(FileSize(dir / "missing"));
    // A missing folder lists as empty, the same as an empty folder.
    EXPECT_TRUE(ListFolder(dir / "missing").empty());
    // A failed save leaves no partial file behind.
    EXPECT_TRUE(ListFolder(dir.path()).empty());
}

TEST(FileSystem, RemoveTreeTakesEverything) {
    TempDir dir;
    ASSERT_TRUE(CreateFolders(dir / "a/b/c"));
    ASSERT_TRUE(SaveFile(dir / "a/b/c/f", "x"));
    ASSERT_TRUE(SaveFile(dir / "a/g", "y"));
    EXPECT_TRUE(RemoveTree(dir / "a"));
    EXPECT_FALSE(Exists(dir / "a"));
    EXPECT_TRUE(RemoveTree(dir / "a"));  // already gone counts as removed
}

namespace {
// Folders of files, as the unpacked books below a process's temporary folder are.
void MakeBookFolders(const fs::path& root, int books, int files) {
    // Each book gets OEBPS with files xhtml files and OEBPS/images with files png files, so 4
    // books of 10 make 80 files in 8 folders; ASSERT_TRUE here returns from this helper only, not
    // from the calling test.
    for (int b = 0; b < books; ++b) {
        fs::path book = root / ("book" + std::to_string(b));
        ASSERT_TRUE(CreateFolders(book / "OEBPS/images"));
        for (int f = 0; f < files; ++f) {
            std::ofstream(book / "OEBPS" / ("c" + std::to_string(f) + ".xhtml")) << "x";
            std::ofstream(book / "OEBPS/images" / ("i" + std::to_string(f) + ".png")) << "y";
        }
    }
}
}  // namespace

// Another remover taking entries first (the book list removing its unpacked books while the
// process removes its whole temporary folder) must not make either give up part-way.
TEST(FileSystem, RemoveTreeSharesTheTreeWithAnotherRemover) {
    TempDir dir;
    // Ten rounds, because the two removers interleave differently each time and one round may
    // never make an entry vanish between RemoveTree listing it and removing it.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        fs::path root = dir / "proc";
        MakeBookFolders(root, 4, 10);
        std::atomic<bool> go{false};
        bool otherOk = true;
        // Both removers start from the same flag, and this one takes the books last to first while
        // RemoveTree on root works through the same folders.
        std::thread other([&] {
            while (!go.load()) std::this_thread::yield();
            // RemoveTree comes before otherOk in the conjunction, so every book is still attempted
            // after one fails.
            for (int b = 3; b >= 0; --b) otherOk = RemoveTree(root / ("book" + std::to_string(b))) && otherOk;
        });
        go.store(true);
        EXPECT_TRUE(RemoveTree(root));
        other.join();
        // otherOk is read only after join, which orders the thread's writes before this read.
        EXPECT_TRUE(otherOk);
        EXPECT_FALSE(Exists(root));
    }
}

TEST(FileSystem, RemoveTreeTakesLinksNotWhatTheyPointTo) {
    TempDir dir;
    ASSERT_TRUE(CreateFolders(dir / "kept"));
    ASSERT_TRUE(SaveFile(dir / "kept/file", "x"));
    ASSERT_TRUE(CreateFolders(dir / "tree/sub"));
    // Links to a folder outside the tree, to a file outside it and to nothing: removing the tree
    // must take the links themselves and leave kept and its file.
    fs::create_directory_symlink(dir / "kept", dir / "tree/sub/to-folder");
    fs::create_symlink(dir / "kept/file", dir / "tree/to-file");
    fs::create_symlink(dir / "nowhere", dir / "tree/dangling");
    fs::create_directory_symlink(dir / "kept", dir / "link-to-kept");
    EXPECT_TRUE(RemoveTree(dir / "tree"));
    EXPECT_FALSE(Exists(dir / "tree"));
    // A link given itself is removed as a link.
    EXPECT_TRUE(RemoveTree(dir / "link-to-kept"));
    EXPECT_FALSE(fs::is_symlink(dir / "link-to-kept"));
    EXPECT_EQ(LoadFile(dir / "kept/file"), "x");
    // A plain file is removed too.
    EXPECT_TRUE(RemoveTree(dir / "kept/file"));
    EXPECT_FALSE(Exists(dir / "kept/file"));
}

TEST(FileSystem, RemoveTreeReportsWhatItCouldNotRemove) {
    // ctest runs it once more as an unprivileged user (platform_remove_tree_unprivileged).
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    for (const char* folder : {"tree/locked", "tree/free"}) {
        ASSERT_TRUE(CreateFolders(dir / folder));
        ASSERT_TRUE(SaveFile(dir / folder / "file", "x"));
    }
    // Read and execute without write let the folder be listed but not have entries removed, so its
    // file stays while the free folder goes.
    fs::permissions(dir / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(RemoveTree(dir / "tree"));
    // What could go went; the rest is still there to be seen.
    EXPECT_FALSE(Exists(dir / "tree/free"));
    EXPECT_TRUE(Exists(dir / "tree/locked/file"));
    // Write is given back so the second call can finish the tree.
    fs::permissions(dir / "tree/locked", fs::perms::owner_all);
    EXPECT_TRUE(RemoveTree(dir / "tree"));
}

// The end of the program waits for the removals it started, so that it neither races them nor
// cuts them off.
TEST(FileSystem, BackgroundRemovalsCanBeWaitedFor) {
    TempDir dir;
    MakeBookFolders(dir / "one", 4, 50);
    MakeBookFolders(dir / "two", 4, 50);
    // A missing tree and an empty list are accepted beside real ones; the wait must cover both
    // calls, which the Exists checks below confirm.
    RemoveTreesInBackground({dir / "one", dir / "missing"});
    RemoveTreesInBackground({dir / "two"});
    RemoveTreesInBackground({});
    WaitForBackgroundRemovals();
    EXPECT_FALSE(Exists(dir / "one"));
    EXPECT_FALSE(Exists(dir / "two"));
    WaitForBackgroundRemovals();  // nothing running returns at once
}

TEST(Folders, DataRootFollowsXdgAndIsCreated) {
    TempDir dir;
    {
        // With XDG_DATA_HOME set, the root is that folder plus vellstream, and each call creates
        // the folder it names.
        ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        EXPECT_EQ(DataRoot(), dir / "data/vellstream");
        EXPECT_TRUE(IsFolder(dir / "data/vellstream"));
        for (const char* name : {"log", "data", "books", "tmp", "config"}) {
            EXPECT_EQ(DataFolder(name), dir / "data/vellstream" / name);
            EXPECT_TRUE(IsFolder(dir / "data/vellstream" / name)) << name;
        }
    }
    {
        // An empty XDG_DATA_HOME falls back to HOME/.local/share/vellstream, just as an empty
        // TMPDIR falls back to /tmp below.
        ScopedEnv data("XDG_DATA_HOME", "");
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(DataRoot(), dir / "home/.local/share/vellstream");
    }
    {
        ScopedEnv tmp("TMPDIR", "");
        EXPECT_EQ(TempFolder(), "/tmp");
    }
}

TEST(Image, SaveAndLoadEachFormat) {
    TempDir dir;
    // The red channel varies with the byte index modulo 251 so the picture is not flat; green and
    // blue are fixed and alpha is fully opaque.
    std::vector<std::uint8_t> px(72 * 72 * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<std::uint8_t>(i % 251);
        px[i + 1] = 80;
        px[i + 2] = 200;
        px[i + 3] = 255;
    }
    Image img(72, 72, px);
    // The format follows the extension in either letter case; JPEG is lossy, so only the PNG
    // pixels are compared exactly.
    for (const char* name : {"p.png", "p.JPG", "p.jpeg", "p.bmp"}) {
        ASSERT_TRUE(img.Save(dir / name)) << name;
        auto back = Image::Load(dir / name);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->Width(), 72);
        EXPECT_EQ(back->Height(), 72);
    }
    EXPECT_EQ(Image::Load(dir / "p.png")->Pixels(), px);  // PNG is lossless
    // An unknown extension fails and leaves no file behind.
    EXPECT_FALSE(img.Save(dir / "p.tiff"));
    EXPECT_FALSE(Exists(dir / "p.tiff"));
}

TEST(Image, DamagedFilesDoNotLoad) {
    TempDir dir;
    ASSERT_TRUE(SaveFile(dir / "empty.png", ""));
    ASSERT_TRUE(SaveFile(dir / "text.jpg", "not an image at all"));
    std::string png = "\x89PNG\r\n\x1a\n";  // a signature and nothing else
    ASSERT_TRUE(SaveFile(dir / "cut.png", png));
    // Empty, non-image, truncated and missing files each give an empty result rather than a
    // partial image.
    for (const char* name : {"empty.png", "text.jpg", "cut.png", "missing.png"})
        EXPECT_FALSE(Image::Load(dir / name)) << name;
}

// Only http and https in any letter case pass; other schemes, a string starting with a dash and an
// address holding a line break are refused, and OpenUrl refuses them too.
TEST(UrlOpener, OnlyWebAddressesAreAccepted) {
    EXPECT_TRUE(IsWebAddress("http://example.com/"));
    EXPECT_TRUE(IsWebAddress("HTTPS://example.com/a?b=c"));
    EXPECT_FALSE(IsWebAddress("file:///etc/passwd"));
    EXPECT_FALSE(IsWebAddress("javascript:alert(1)"));
    EXPECT_FALSE(IsWebAddress("-h"));
    EXPECT_FALSE(IsWebAddress("http://a\nb"));
    EXPECT_FALSE(OpenUrl("file:///etc/passwd"));
}

TEST(FileSystem, LoadFileReadsWholeFilesOfAnySize) {
    TempDir dir;
    // Sizes just below, at and just above 65536, plus an odd larger size, catch a loader that
    // drops or repeats bytes at a buffer boundary.
    for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 300001u}) {
        SCOPED_TRACE(n);
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        ASSERT_TRUE(SaveFile(dir / "f.bin", bytes));
        EXPECT_EQ(LoadFile(dir / "f.bin"), bytes);
    }
    // A file that reports no size still gives its content.
    auto status = LoadFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
}

TEST(FileSystem, TightenModeOnlyClearsBitsOfOwnFilesAndFolders) {
    TempDir dir;
    // symlink_status reads the link itself, not its target; the mask keeps permission, setuid,
    // setgid and sticky bits.
    auto mode = [](const std::filesystem::path& p) {
        return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions()) & 07777u;
    };
    ASSERT_TRUE(SaveFile(dir / "target", "x"));
    std::filesystem::permissions(dir / "target", static_cast<std::filesystem::perms>(0644));
    std::filesystem::create_symlink(dir / "target", dir / "link");
    struct Case {
        const char* name;
        bool folder;
        unsigned before, allowed, after;
        bool ok;
    } cases[] = {
        {"readable.db", false, 0644, 0600, 0600, true}, {"group-writable.log", false, 0664, 0600, 0600, true},
        {"private", true, 0755, 0700, 0700, true},      {"already", false, 0600, 0600, 0600, true},
        {"read-only", false, 0400, 0600, 0400, true},  // never loosened
        {"setgid", true, 02775, 0700, 0700, true},
    };
    // Each result is before AND allowed: 0664 with 0600 gives 0600, 0400 with 0600 stays 0400, and
    // 02775 with 0700 gives 0700, dropping setgid.
    for (const auto& c : cases) {
        auto p = dir / c.name;
        if (c.folder) ASSERT_TRUE(CreateFolders(p));
        else ASSERT_TRUE(SaveFile(p, "x"));
        std::filesystem::permissions(p, static_cast<std::filesystem::perms>(c.before));
        EXPECT_EQ(TightenMode(p, c.allowed), c.ok) << c.name;
        EXPECT_EQ(mode(p), c.after) << c.name;
    }
    // A link is not followed, and what it points at keeps its mode.
    EXPECT_FALSE(TightenMode(dir / "link", 0600));
    EXPECT_EQ(mode(dir / "target"), 0644u);
    // A missing path fails as well.
    EXPECT_FALSE(TightenMode(dir / "missing", 0600));
}
