/*
 * Checks the EPUB unpacking path in three parts: how archive entry names become paths inside an
 * unpack folder, how UnpackEpub extracts whole archives or refuses them, and how CheckMimetype and
 * ReadRootfilePath read an unpacked folder. The UnpackTest fixture points TMPDIR at a folder of
 * its own, so every unpack folder lands below dir/tmp, and a test can check that nothing is left
 * there after a failure. Archives are built with WriteZip, with minizip directly when the general
 * purpose flag matters, or with WriteRawZip, whose RawEntry can declare sizes and CRCs that the
 * data does not match. UnpackEpub is judged by its return code, its why text, the files below the
 * folder, and whether the folder still exists.
 */
#include "book/EpubContainer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>

#include <minizip/unzip.h>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "support/book/UnpackFixtures.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// A test whose unpack folders land in a temporary folder of its own.
class UnpackTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path tmp = dir / "tmp";
    // Members are built in the order declared, so dir exists before tmp and env are computed from
    // it; env holds TMPDIR at dir/tmp for the fixture's life.
    ScopedEnv env{"TMPDIR", (dir / "tmp").string()};
    // The folder TMPDIR names is made here, before the test body runs.
    void SetUp() override { fs::create_directories(tmp); }
};

}  // namespace

TEST(CleanEntryName, KeepsEveryNameInsideTheFolder) {
    struct Case {
        const char* name;
        const char* clean;
    } cases[] = {
        {"OEBPS/content.opf", "OEBPS/content.opf"},
        {"OEBPS\\images\\a.jpg", "OEBPS/images/a.jpg"},
        {"/etc/passwd", "etc/passwd"},
        {"\\\\server\\share\\x", "server/share/x"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"c:/x.txt", "x.txt"},
        {"../evil.txt", "evil.txt"},
        {"a/b/../../../c.txt", "c.txt"},
        {"a\\..\\b.txt", "b.txt"},
        {"a/../b\\..\\c/d.txt", "c/d.txt"},
        {"a/..", ""},
        {"..", ""},
        {"./x/./y.txt", "x/y.txt"},
        {"a//b", "a/b"},
        {"dir/", "dir/"},
        {"dir\\", "dir/"},
        {"..a/b..", "..a/b.."},  // dots inside names are not steps
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanEntryName(c.name), c.clean) << c.name;
}

// A relative path is joined to the root and refused when it climbs above it or starts with either
// slash. OEBPS/../images/c.jpg stays inside, while a/..\..\x climbs one step too many. The root
// need not exist, and an empty root gives no path for x.
TEST(PathInside, RefusesPathsThatLeaveTheRoot) {
    struct Case {
        const char* relative;
        bool inside;
    } cases[] = {
        {"content.opf", true},
        {"OEBPS/content.opf", true},
        {"OEBPS/../images/c.jpg", true},
        {"OEBPS\\images\\c.jpg", true},
        {"", true},
        {"../x", false},
        {"OEBPS/../../x", false},
        {"/etc/passwd", false},
        {"\\etc\\passwd", false},
        {"a/..\\..\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathInside("/tmp/{BOOK}", c.relative).has_value(), c.inside) << c.relative;
    // Backslashes in the relative part come out as slashes in the joined path.
    EXPECT_EQ(*PathInside("/tmp/{BOOK}", "OEBPS\\c.jpg"), "/tmp/{BOOK}/OEBPS/c.jpg");
    EXPECT_FALSE(PathInside("", "x"));
}

// The .. entry cleans to an empty name and, like the folder entries, makes no file, so only seven
// of the eleven entries leave anything.
TEST_F(UnpackTest, HostileNamesLandInsideTheUnpackFolder) {
    fs::path book = dir / "hostile.epub";
    WriteZip(book, {{"mimetype", "application/epub+zip", true},
                    {"../escape1.txt", "1"},
                    {"/escape2.txt", "2"},
                    {"C:\\escape3.txt", "3"},
                    {"sub/../../../escape4.txt", "4"},
                    {"sub\\..\\..\\escape5.txt", "5"},
                    {"..", "6"},
                    {"folder/", ""},
                    {"folder\\nested\\", ""},
                    {"deep/er/file.txt", "deep"},
                    {"emptyfolder/", ""}});
    std::string folder;
    ASSERT_EQ(UnpackEpub(book.string(), folder), 0);
    // Below this process's own folder in the temporary folder, which only the user may enter.
    EXPECT_EQ(fs::path(folder).parent_path(), ProcessTempFolder());
    EXPECT_EQ(fs::path(folder).parent_path().parent_path(), tmp);
    EXPECT_EQ(fs::status(ProcessTempFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::path(folder).filename().string().size(), 38u);
    EXPECT_EQ(FilesBelow(folder), (std::vector<std::string>{"deep/er/file.txt", "escape1.txt", "escape2.txt",
                                                            "escape3.txt", "escape4.txt", "escape5.txt", "mimetype"}));
    // Folder entries make nothing by themselves.
    EXPECT_FALSE(fs::exists(fs::path(folder) / "folder"));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "emptyfolder"));
    // Nothing beside the unpack folder, nothing beside the book.
    EXPECT_EQ(FilesBelow(tmp).size(), 7u);
    EXPECT_EQ(FilesBelow(dir.path()).size(), 8u);
    EXPECT_EQ(ReadFile(fs::path(folder) / "deep/er/file.txt"), "deep");
}

namespace {

// An entry stored as it is, its general purpose flag given by the test.
struct FlaggedEntry {
    std::string name;  // the bytes of the name as they stand in the archive
    std::string data;
    uLong flag = 0;
};

// Writes each entry stored (method 0, level 0) through zipOpenNewFileInZip4_64. The entry's flag
// is passed as the base of the general purpose flag, so the test decides whether the UTF-8 bit is
// set, and the name bytes go in unchanged.
void WriteFlaggedZip(const fs::path& path, const std::vector<FlaggedEntry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                          -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, e.flag, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Bit 11 of the general purpose flag, which the ZIP format uses to mark a name as UTF-8.
constexpr uLong kUtf8Flag = 0x800;

}  // namespace

// Without the UTF-8 bit, a name that is valid UTF-8 is kept, one that is not is read as code page
// 936, and one that is neither keeps its bytes. With the bit, the bytes are taken as they are.
// Cleaning comes after the conversion, so a 0x5C trail byte stays part of its character and is
// never a separator.
TEST_F(UnpackTest, EntryNamesBecomeUtf8FileNames) {
    // "章节" and "第一章" in code page 936; "乗" there ends in 0x5C, the byte of "\\".
    const std::string zhangjie = "\xd5\xc2\xbd\xda", diyizhang = "\xb5\xda\xd2\xbb\xd5\xc2", cheng = "\x81\x5c";
    struct Case {
        const char* name;
        std::string stored;
        uLong flag;
        std::string file;  // the file it becomes below the unpack folder
    } cases[] = {
        {"GBK without the flag", zhangjie + "/" + diyizhang + ".xhtml", 0, "章节/第一章.xhtml"},
        {"GBK with a 0x5C trail byte", "OEBPS/" + cheng + ".xhtml", 0, "OEBPS/乗.xhtml"},
        {"GBK, then cleaned", "..\\..\\" + cheng + ".txt", 0, "乗.txt"},
        {"UTF-8 without the flag", "café/章.xhtml", 0, "café/章.xhtml"},
        {"UTF-8 with the flag", "OEBPS/章节 1.xhtml", kUtf8Flag, "OEBPS/章节 1.xhtml"},
        {"ASCII with the flag", "OEBPS/a.css", kUtf8Flag, "OEBPS/a.css"},
        // With the flag the name is not questioned, even when it is no UTF-8.
        {"GBK bytes with the flag", zhangjie + ".txt", kUtf8Flag, zhangjie + ".txt"},
        // Neither UTF-8 nor GBK: the bytes stay.
        {"no known encoding", "\xff\xfe.bin", 0, "\xff\xfe.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path book = dir / "names.epub";
        // Every case reuses one archive path, so the previous archive is removed first.
        fs::remove(book);
        // Each entry's data is its case name, which the read below checks.
        WriteFlaggedZip(book, {{"mimetype", "application/epub+zip", 0}, {c.stored, c.name, c.flag}});
        std::string folder, why;
        ASSERT_EQ(UnpackEpub(book.string(), folder, &why), 0) << why;
        std::vector<std::string> files{c.file, "mimetype"};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(FilesBelow(folder), files);
        EXPECT_EQ(ReadFile(fs::path(folder) / c.file), c.name);
        // Keeps tmp free of earlier cases' folders.
        RemoveTree(folder);
    }
    // Refusals name the entry in UTF-8 as well.
    fs::path bomb = dir / "bomb.epub";
    // One MiB of zeros, deflated by Honest, passes 1000:1 and is refused for its ratio; the why
    // text then carries the entry's name converted to UTF-8.
    WriteRawZip(bomb, {RawEntry::Honest(zhangjie + ".bin", std::string(1 << 20, '\0'))});
    std::string folder, why;
    EXPECT_EQ(UnpackEpub(bomb.string(), folder, &why), kUnpackRatioTooHigh);
    EXPECT_NE(why.find("the entry \"章节.bin\" declares"), std::string::npos) << why;
}

// Every archive that cannot be unpacked still gets a folder name back, and that folder does not
// exist afterwards, whatever the failure.
TEST_F(UnpackTest, BadArchivesFailWithAFolderNamed) {
    fs::path good = dir / "good.epub";
    WriteEpub(good, {});
    std::string bytes = ReadFile(good);
    // A well-formed zip with no entries at all.
    WriteZip(dir / "no-entries.epub", {});
    struct Case {
        const char* name;
        std::string content;  // "<dir>" makes a folder; "<none>" no file at all
    } cases[] = {
        {"not a zip", "this is plain text, not an archive"},
        {"empty file", ""},
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"folder", "<dir>"},
        {"missing", "<none>"},
        {"no entries", ReadFile(dir / "no-entries.epub")},
    };
    for (const auto& c : cases) {
        fs::path book = dir / (std::string(c.name) + ".epub");
        // content selects what stands at the book's path: a folder, nothing, or a file holding
        // those bytes.
        if (c.content == "<dir>") fs::create_directories(book);
        else if (c.content != "<none>") WriteFile(book, c.content);
        std::string folder;
        EXPECT_NE(UnpackEpub(book.string(), folder), 0) << c.name;
        EXPECT_FALSE(folder.empty()) << c.name;
        EXPECT_FALSE(fs::exists(folder)) << c.name;
    }
}

// A FIFO or a device named like a book is refused by its kind, at once: opening a FIFO for
// reading would wait for a writer for ever, and /dev/zero would never end.
TEST_F(UnpackTest, OnlyARegularFileIsOpened) {
    fs::path good = dir / "good.epub";
    WriteEpub(good, {});
    // Symlinks are followed, and the kind of file they reach is what is judged, so of the four
    // names only to-good.epub unpacks.
    ASSERT_EQ(mkfifo((dir / "fifo.epub").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.epub", dir / "to-fifo.epub");
    fs::create_symlink("/dev/zero", dir / "zero.epub");
    fs::create_symlink(good, dir / "to-good.epub");
    struct Case {
        const char* name;
        int rc;
    } cases[] = {
        {"fifo.epub", kUnpackNotRegular},
        {"to-fifo.epub", kUnpackNotRegular},
        {"zero.epub", kUnpackNotRegular},
        {"to-good.epub", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder, why;
        EXPECT_EQ(UnpackEpub((dir / c.name).string(), folder, &why), c.rc);
        if (c.rc != 0) {
            // A refusal by kind carries this exact text and leaves no folder.
            EXPECT_EQ(why, "it is not a regular file");
            EXPECT_FALSE(fs::exists(folder));
        } else {
            EXPECT_TRUE(fs::exists(fs::path(folder) / "mimetype"));
            RemoveTree(folder);
        }
    }
    // The one folder that was made was removed in the loop, so nothing is left.
    EXPECT_TRUE(FilesBelow(tmp).empty());
}

TEST_F(UnpackTest, CorruptEntryDataFailsAndLeavesNoPartialFile) {
    // One stored entry whose data no longer matches its CRC.
    fs::path book = dir / "crc.epub";
    std::string payload(4000, 'x');
    // Stored, so the 4000 x's appear as they are in the archive bytes, and one of them can be
    // changed without touching any header.
    WriteZip(book, {{"mimetype", "application/epub+zip", true}, {"data.txt", payload, true}});
    std::string bytes = ReadFile(book);
    std::size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'y';
    WriteFile(book, bytes);
    std::string folder;
    EXPECT_NE(UnpackEpub(book.string(), folder), 0);
    EXPECT_FALSE(fs::exists(fs::path(folder) / "data.txt"));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UnpackTest, TenThousandEntries) {
    std::vector<ZipEntry> entries{{"mimetype", "application/epub+zip", true}};
    // Ten thousand one-byte files spread over d0 to d9, plus mimetype, make 10001 files.
    for (int i = 0; i < 10000; ++i) entries.push_back({"d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x"});
    fs::path book = dir / "many.epub";
    WriteZip(book, entries);
    std::string folder;
    ASSERT_EQ(UnpackEpub(book.string(), folder), 0);
    EXPECT_EQ(FilesBelow(folder).size(), 10001u);
}

TEST_F(UnpackTest, AnOrdinaryBookUnpacksByteForByte) {
    // Every kind of entry an honest book has: stored and deflated, empty, several read
    // buffers long, and as compressible as deflate gets below the ratio limit.
    struct File {
        std::string name;
        std::string data;
        bool deflated;
    };
    const std::vector<File> files = {
        {"mimetype", "application/epub+zip", false},
        {"OEBPS/text/long.xhtml", TextLike(700000), true},
        {"OEBPS/images/noise.bin", Noise(300000), false},
        {"OEBPS/blank.bin", std::string(200000, '\0'), true},  // about 948:1
        {"OEBPS/empty.txt", "", true},
        {"OEBPS/empty-stored.txt", "", false},
    };
    std::vector<RawEntry> entries;
    for (const auto& f : files) entries.push_back(RawEntry::Honest(f.name, f.data, f.deflated));
    fs::path book = dir / "ordinary.epub";
    WriteRawZip(book, entries);
    std::uint64_t total = 0;
    // declaredSize is each entry's unpacked size, so total is the book's whole unpacked size.
    for (const auto& e : entries) total += e.declaredSize;
    // The whole book fits exactly.
    ScopedSettings settings(WithMaxBookBytes(total));
    std::string folder, why;
    // Reaching max_book_bytes exactly is allowed, and success leaves why empty.
    ASSERT_EQ(UnpackEpub(book.string(), folder, &why), 0) << why;
    EXPECT_EQ(why, "");
    for (const auto& f : files) EXPECT_EQ(ReadFile(fs::path(folder) / f.name), f.data) << f.name;
    // Exactly the six entries, the two empty ones included, are files below the folder.
    EXPECT_EQ(FilesBelow(folder).size(), files.size());
}

TEST_F(UnpackTest, HostileBooksAreRefusedAndLeaveNothing) {
    const std::string text = TextLike(300000);
    const std::string zeros(1 << 20, '\0');  // deflates about 1015:1
    // Builds an entry whose method, declared size and CRC are given directly, so they need not
    // match raw.
    auto header = [](std::string name, std::string raw, int method, std::uint64_t declared, uLong crc) {
        return RawEntry{std::move(name), std::move(raw), method, declared, crc};
    };
    const RawEntry mimetype = RawEntry::Honest("mimetype", "application/epub+zip", false);
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        int result;
        std::string whyHas;
        bool madeAnything;  // false: refused before the unpack folder was made
        // The max_book_bytes put in the settings for the case.
        std::uint64_t maxBook;
        std::optional<std::uint64_t> diskCapacity;  // a stand-in disk of this many free bytes
        std::uint64_t diskShrink;                   // others take this much more at each look
    };
    // 2 GiB, high enough that the book limit plays no part.
    const std::uint64_t kBig = 2ULL << 30;
    // Empty: the case runs without a FakeDisk, through the overload that takes no limits.
    const std::optional<std::uint64_t> kRealDisk;
    // Refusals read from headers alone make nothing: the ratio, book size and free space cases.
    // Overruns, short data and a disk that fills are found while writing, after the folder exists.
    // The two ten-byte stored entries declaring 70000 and 60000 bytes show that only the larger is
    // judged by its ratio; the smaller fails as a short read. In the last case each look finds
    // 30000 more bytes taken, so room runs out only at the third 40000-byte entry.
    std::vector<Case> cases = {
        {"deflated entry inflating past its header",
         {mimetype, header("OEBPS/a.xhtml", Deflate(text), Z_DEFLATED, 1000, Crc(text))},
         kUnpackEntryOverrun,
         "\"OEBPS/a.xhtml\" inflates to more than the 1000 bytes its header declares",
         true,
         kBig,
         kRealDisk,
         0},
        {"stored entry longer than its header",
         {mimetype, header("b.bin", Noise(5000), 0, 100, Crc(Noise(5000)))},
         kUnpackEntryOverrun,
         "more than the 100 bytes",
         true,
         kBig,
         kRealDisk,
         0},
        {"ratio above 1000:1",
         {mimetype, RawEntry::Honest("zeros.bin", zeros)},
         kUnpackRatioTooHigh,
         "\"zeros.bin\" declares 1048576 bytes from ",
         false,
         kBig,
         kRealDisk,
         0},
        {"header claiming much from few bytes",
         {mimetype, header("c.bin", "0123456789", 0, 70000, 0)},
         kUnpackRatioTooHigh,
         "(more than 1000:1)",
         false,
         kBig,
         kRealDisk,
         0},
        {"a tiny entry is not judged by its ratio, it is short",
         {mimetype, header("d.bin", "0123456789", 0, 60000, 0)},
         UNZ_BADZIPFILE,
         "\"d.bin\" cannot be read or written",
         true,
         kBig,
         kRealDisk,
         0},
        {"entries adding up past max_book_bytes",
         {mimetype, RawEntry::Honest("1", TextLike(40000, 1)), RawEntry::Honest("2", TextLike(40000, 2)),
          RawEntry::Honest("3", TextLike(40000, 3))},
         kUnpackBookTooLarge,
         "more than max_book_bytes (100000)",
         false,
         100000,
         kRealDisk,
         0},
        {"one entry past max_book_bytes",
         {RawEntry::Honest("big", TextLike(100001))},
         kUnpackBookTooLarge,
         "unpacks to 100001 bytes",
         false,
         100000,
         kRealDisk,
         0},
        {"entries past the free space",
         {mimetype, RawEntry::Honest("1", TextLike(40000, 1)), RawEntry::Honest("2", TextLike(40000, 2))},
         kUnpackNoSpace,
         "has only 50000 to spare",
         false,
         kBig,
         50000,
         0},
        {"the disk filling while unpacking",
         {mimetype, RawEntry::Honest("1", TextLike(40000, 1)), RawEntry::Honest("2", TextLike(40000, 2)),
          RawEntry::Honest("3", TextLike(40000, 3))},
         kUnpackNoSpace,
         "ran out of room at the entry \"3\"",
         true,
         kBig,
         200000,
         30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        fs::path book = dir / "hostile.epub";
        fs::remove(book);
        WriteRawZip(book, c.entries);
        ScopedSettings settings(WithMaxBookBytes(c.maxBook));
        // The process's own temporary folder, where unpack folders are made and where the watch
        // and any FakeDisk look.
        const fs::path own = ProcessTempFolder();
        std::optional<FakeDisk> disk;
        if (c.diskCapacity) disk.emplace(own, *c.diskCapacity, c.diskShrink);
        // Records whether anything is created below own, which separates refusals made before the
        // folder from those made during the unpack.
        CreationWatch watch(own);
        std::string folder, why;
        // max_book_bytes comes from the settings either way: the second form reads them itself.
        if (disk) EXPECT_EQ(UnpackEpub(book.string(), folder, disk->Limits(), &why), c.result);
        else EXPECT_EQ(UnpackEpub(book.string(), folder, &why), c.result);
        EXPECT_NE(why.find(c.whyHas), std::string::npos) << why;
        EXPECT_FALSE(folder.empty());
        // Whatever the refusal, the folder is named and then removed with all it held.
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(FilesBelow(tmp).empty());
        EXPECT_EQ(watch.AnythingMade(), c.madeAnything);
        if (disk) {
            // What was written after each look fitted beside what others had taken by then.
            for (std::size_t i = 1; i < disk->usedAtQuestion.size(); ++i)
                EXPECT_LE(disk->usedAtQuestion[i] + c.diskShrink * (i - 1), *c.diskCapacity) << "look " << i;
        }
    }
}

TEST_F(UnpackTest, AnEntryNeverGrowsPastItsHeaderEvenForAMoment) {
    // The file size limit of a child process makes any write past the declared size fail, which
    // would show as a write error instead of the refusal.
    const std::string text = TextLike(2 << 20);
    constexpr std::uint64_t kDeclared = 300000;
    fs::path book = dir / "liar.epub";
    // The CRC covers only the first 300000 bytes of the text, so the declared part is consistent
    // and only the excess is wrong.
    WriteRawZip(book, {RawEntry::Honest("mimetype", "application/epub+zip", false),
                       RawEntry{"liar.txt", Deflate(text), Z_DEFLATED, kDeclared, Crc(text.substr(0, kDeclared))}});
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ turns a write past the limit into a failed write instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // In the child, any write reaching past byte 300000 of a file fails.
        rlimit limit{kDeclared, kDeclared};
        // 90 marks a limit that could not be set; 92 below marks any other result.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
        std::string folder;
        int rc = UnpackEpub(book.string(), folder);
        // _exit skips atexit handlers and stream flushing, so the forked copy of the test run ends
        // without running them twice.
        _exit(rc == kUnpackEntryOverrun ? 0 : rc == UNZ_ERRNO ? 91 : 92);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "91: a write went past the declared size";
    // The refusal in the child also removed its folder.
    EXPECT_TRUE(FilesBelow(tmp).empty());
}

TEST_F(UnpackTest, AStopRequestEndsTheUnpackAndRemovesTheFolder) {
    std::vector<RawEntry> entries = {RawEntry::Honest("mimetype", "application/epub+zip", false)};
    // Five 50000-byte entries after mimetype leave room to stop in the middle.
    for (int i = 0; i < 5; ++i) entries.push_back(RawEntry::Honest("OEBPS/" + std::to_string(i), TextLike(50000, i)));
    fs::path book = dir / "book.epub";
    WriteRawZip(book, entries);
    struct Case {
        const char* name;
        int stopAtLook;  // the disk is asked once before the folder is made, then before each entry
        bool entriesWritten;
    } cases[] = {
        {"before the first entry", 1, false},
        {"in the middle", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        FakeDisk disk(ProcessTempFolder(), 1ULL << 30);
        // Filled through StopAt with how much was written when the stop came.
        std::uint64_t writtenAtStop = 0;
        disk.StopAt(c.stopAtLook, writtenAtStop);
        std::string folder, why;
        // A stop ends with kUnpackStopped whether or not entries were written, and the folder goes
        // either way.
        EXPECT_EQ(UnpackEpub(book.string(), folder, disk.Limits(), &why), kUnpackStopped);
        EXPECT_NE(why.find("stopped"), std::string::npos) << why;
        EXPECT_EQ(writtenAtStop > 0, c.entriesWritten);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(FilesBelow(tmp).empty());
    }
}

// The limits given to an unpacking are the ones it keeps to, whatever the settings say by then:
// a task takes them when it is made.
TEST_F(UnpackTest, GivenLimitsWinOverTheSettingsOfTheMoment) {
    fs::path book = dir / "book.epub";
    // The book's one text entry is 300000 bytes, between the two limits.
    WriteRawZip(book,
                {RawEntry::Honest("mimetype", "application/epub+zip", false), RawEntry::Honest("t", TextLike(300000))});
    constexpr std::uint64_t kSmall = 100000;
    constexpr std::uint64_t kLarge = 2ULL << 30;
    struct Case {
        const char* name;
        std::uint64_t inSettings;
        std::uint64_t given;
        int result;
    } cases[] = {
        {"a small limit given under large settings", kLarge, kSmall, kUnpackBookTooLarge},
        {"a large limit given under small settings", kSmall, kLarge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        ScopedSettings settings(WithMaxBookBytes(c.inSettings));
        // Only maxBookBytes is set; the other limits keep their defaults.
        UnpackLimits limits;
        limits.maxBookBytes = c.given;
        std::string folder, why;
        EXPECT_EQ(UnpackEpub(book.string(), folder, limits, &why), c.result) << why;
        if (c.result == 0) {
            EXPECT_EQ(ReadFile(fs::path(folder) / "t"), TextLike(300000));
            RemoveTree(folder);
        } else {
            EXPECT_NE(why.find("more than max_book_bytes (100000)"), std::string::npos) << why;
        }
        EXPECT_TRUE(FilesBelow(tmp).empty());
    }
}

// Returns 0 when the file begins with application/epub+zip, whatever follows, as the line break
// case shows. Returns -2 when the text differs at all, capitals and a leading blank included.
// Returns -1 when there is no file to read, and a folder named mimetype counts as none.
TEST(CheckMimetype, ComparesTheBeginning) {
    struct Case {
        const char* name;
        std::string content;  // "<none>": no file; "<dir>": a folder named mimetype
        int result;
    } cases[] = {
        {"exact", "application/epub+zip", 0},
        {"line break", "application/epub+zip\r\n", 0},
        {"capitals", "application/EPUB+zip", -2},
        {"shorter", "application/epub", -2},
        {"empty", "", -2},
        {"leading blank", " application/epub+zip", -2},
        {"missing", "<none>", -1},
        {"folder", "<dir>", -1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content == "<dir>") fs::create_directories(dir / "mimetype");
        else if (c.content != "<none>") WriteFile(dir / "mimetype", c.content);
        EXPECT_EQ(CheckMimetype(dir.path().string()), c.result) << c.name;
    }
}

// Only the first rootfile counts: if it lacks full-path, the call fails instead of taking the
// next. Unprefixed elements with no namespace are read, but prefixed ones only in the container
// namespace. A path that leaves the folder or is absolute gives -1, an empty full-path gives -2,
// and path stays empty on every failure.
TEST(ReadRootfilePath, TakesTheFirstRootfile) {
    // A container document with no namespace declared, holding the given rootfile elements.
    auto container = [](const std::string& rootfiles) {
        return "<?xml version=\"1.0\"?><container version=\"1.0\"><rootfiles>" + rootfiles + "</rootfiles></container>";
    };
    struct Case {
        const char* name;
        std::string content;  // "<none>": no container file
        int result;
        const char* path;
    } cases[] = {
        {"usual", ContainerXml("OEBPS/content.opf"), 0, "OEBPS/content.opf"},
        {"root level", container("<rootfile full-path=\"content.opf\"/>"), 0, "content.opf"},
        {"two rootfiles", container("<rootfile full-path=\"a.opf\"/><rootfile full-path=\"b.opf\"/>"), 0, "a.opf"},
        {"first without full-path", container("<rootfile/><rootfile full-path=\"b.opf\"/>"), -1, ""},
        {"no rootfile", container(""), -1, ""},
        {"prefixed elements of another namespace",
         "<c:container xmlns:c=\"x\"><c:rootfiles><c:rootfile "
         "full-path=\"a.opf\"/></c:rootfiles></c:container>",
         -1, ""},
        {"prefixed container elements",
         "<c:container xmlns:c=\"urn:oasis:names:tc:opendocument:xmlns:container\"><c:rootfiles><c:rootfile "
         "full-path=\"a.opf\"/></c:rootfiles></c:container>",
         0, "a.opf"},
        {"not well-formed", "<container><rootfiles><rootfile full-path=\"a.opf\">", -1, ""},
        {"leaves the folder", container("<rootfile full-path=\"../../a.opf\"/>"), -1, ""},
        {"absolute", container("<rootfile full-path=\"/etc/a.opf\"/>"), -1, ""},
        {"empty full-path", container("<rootfile full-path=\"\"/>"), -2, ""},
        {"missing", "<none>", -1, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content != "<none>") WriteFile(dir / "META-INF/container.xml", c.content);
        std::string path;
        EXPECT_EQ(ReadRootfilePath(dir.path().string(), path), c.result) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
}
