// The book information task meeting books it cannot read: what the publisher is told, the
// outcome of each book, and the limits a book is held to.
#include "book/ThreadGetBookInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "book/EpubContainer.h"
#include "platform/Folders.h"
#include "support/book/ThreadGetBookInfoFixtures.h"
#include "support/book/UnpackFixtures.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

// Three books with the damaged one in the middle. One book's failure does not stop the task from
// reading the book after it, but it does keep the whole task from reporting success.
TEST_F(BookTaskTest, SecondOfThreeDamaged) {
    std::string first = Book("first.epub", OpfParts{});
    fs::path damaged = dir / "damaged.epub";
    // The file begins with the zip local-header signature, but nothing after it is a valid zip
    // structure.
    WriteFile(damaged, "PK\x03\x04 not really");
    OpfParts third;
    third.metadata = "<dc:title>Third</dc:title>";
    std::string thirdPath = Book("third.epub", third);

    TaskRun run({first, damaged.string(), thirdPath});
    EXPECT_FALSE(run.task->Success());
    // Only books that were read produce a record. So records, unpack folders and rootfile paths
    // number two each and line up with each other, not with the three paths.
    ASSERT_EQ(run.task->Records().size(), 2u);
    // The first book is built from a default OpfParts, whose title comes out as "Title".
    EXPECT_EQ(run.task->Records()[0][kBookTitle], "Title");
    EXPECT_EQ(run.task->Records()[1][kBookTitle], "Third");
    EXPECT_EQ(run.task->UnpackFolders().size(), 2u);
    EXPECT_EQ(run.task->RootfilePaths().size(), 2u);
    // Exactly one box is shown, for the damaged book: its path, a line break, then the
    // damaged-book text.
    EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + damaged.string() + "\n电子书文件可能损坏！|0"});
    ASSERT_EQ(run.owner.messages.size(), 1u);
    // The owner gets a single completion message, with the task's own address as its WPARAM, even
    // though a book failed.
    EXPECT_EQ(run.owner.messages[0].first, static_cast<UINT>(WM_BOOKINFO_DONE));
    EXPECT_EQ(run.owner.messages[0].second, reinterpret_cast<WPARAM>(run.task.get()));
    // Outcomes, unlike records, have one entry per path in path order, so index 1 is the damaged
    // book. It failed but was still given an unpack folder name.
    ASSERT_EQ(run.task->Outcomes().size(), 3u);
    EXPECT_FALSE(run.task->Outcomes()[1].ok);
    EXPECT_FALSE(run.task->Outcomes()[1].unpackFolder.empty());
}

TEST_F(BookTaskTest, FailureOutcomes) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        bool ok;
        std::string diagnostics;
        std::string box;  // the text of the one box, if any
    };
    std::string opf = MakeOpf(OpfParts{});
    std::string ncx = MakeNcx({{"ch1.xhtml", "One"}});
    // A wrong or missing mimetype is only diagnosed, and the book is still read. The other four
    // cases fail and each shows the damaged-book box. Only the missing container adds the rootfile
    // line before the general "Cannot get the Info" line.
    std::vector<Case> cases = {
        {"mimetype wrong: still read",
         {{"mimetype", "application/zip", true},
          {"META-INF/container.xml", ContainerXml("content.opf")},
          {"content.opf", opf},
          {"toc.ncx", ncx}},
         true,
         "Invalid mimetype.\n",
         ""},
        {"mimetype missing: still read",
         {{"META-INF/container.xml", ContainerXml("content.opf")}, {"content.opf", opf}, {"toc.ncx", ncx}},
         true,
         "Invalid mimetype.\n",
         ""},
        {"no container",
         {{"mimetype", "application/epub+zip", true}, {"content.opf", opf}, {"toc.ncx", ncx}},
         false,
         "Cannot get the path of root file.\nCannot get the Info about the book.\n",
         "电子书文件可能损坏！"},
        {"manifest names a missing NCX",
         {{"mimetype", "application/epub+zip", true},
          {"META-INF/container.xml", ContainerXml("content.opf")},
          {"content.opf", opf}},
         false,
         "Cannot get the Info about the book.\n",
         "电子书文件可能损坏！"},
        {"empty full-path: the path was read, the package cannot be",
         {{"mimetype", "application/epub+zip", true},
          {"META-INF/container.xml", ContainerXml("")},
          {"content.opf", opf},
          {"toc.ncx", ncx}},
         false,
         "Cannot get the Info about the book.\n",
         "电子书文件可能损坏！"},
        {"package not well-formed",
         {{"mimetype", "application/epub+zip", true},
          {"META-INF/container.xml", ContainerXml("content.opf")},
          {"content.opf", "<package><manifest>"},
          {"toc.ncx", ncx}},
         false,
         "Cannot get the Info about the book.\n",
         "电子书文件可能损坏！"},
    };
    // Every case reuses the same path. The old file is removed first so that no archive from an
    // earlier case can remain.
    for (const auto& c : cases) {
        fs::path book = dir / "book.epub";
        fs::remove(book);
        WriteZip(book, c.entries);
        TaskRun run({book.string()});
        EXPECT_EQ(run.task->Success(), c.ok) << c.name;
        // A book yields exactly one record when it is read and none when it is not.
        EXPECT_EQ(run.task->Records().size(), c.ok ? 1u : 0u) << c.name;
        EXPECT_EQ(run.diagnostics.str(), c.diagnostics) << c.name;
        EXPECT_EQ(run.prompt.boxes.size(), c.box.empty() ? 0u : 1u) << c.name;
        // The guard means a missing box fails the size check above instead of indexing an empty
        // vector.
        if (!c.box.empty() && !run.prompt.boxes.empty()) {
            EXPECT_EQ(run.prompt.boxes[0], "错误信息|" + c.box + "|0") << c.name;
        }
        // The completion message comes once whether the book was read or not.
        EXPECT_EQ(run.owner.messages.size(), 1u) << c.name;
    }
}

// An empty path list is not a failure: Success stays true and the owner still gets its one
// completion message.
TEST_F(BookTaskTest, NoBooksStillCompletes) {
    TaskRun run({});
    EXPECT_TRUE(run.task->Success());
    EXPECT_EQ(run.owner.messages.size(), 1u);
}

// Each case writes raw zip entries that unpacking refuses for a different reason. The box must
// carry that reason's own text after the path, and the outcome error must contain the matching
// phrase. No diagnostics are written, and the unpack folder is removed.
TEST_F(BookTaskTest, RefusedUnpacksReachThePublisherWithTheirOwnText) {
    const std::string text = TextLike(300000);
    const RawEntry mimetype = RawEntry::Honest("mimetype", "application/epub+zip", false);
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::uint64_t maxBook;
        std::optional<std::uint64_t> diskCapacity;
        std::string box;  // after the book path and a line break
        std::string errorHas;
    };
    // 2ULL << 30 is 2147483648 bytes, so only the two cases that lower max_book_bytes are held
    // back by it.
    const std::uint64_t kBig = 2ULL << 30;
    // An empty optional makes the case probe the real disk instead of a FakeDisk.
    const std::optional<std::uint64_t> kRealDisk;
    // The first entry's header claims 1000 bytes, but its data inflates to 300000. A limit of 2 <<
    // 20 = 2097152 is written as 2MB in the box, and 100000 is written in bytes. The disk case
    // gives the temp folder 100000 bytes to spare for 300000 bytes of text.
    std::vector<Case> cases = {
        {"entry past its header",
         {mimetype, RawEntry{"a.xhtml", Deflate(text), Z_DEFLATED, 1000, Crc(text)}},
         kBig,
         kRealDisk,
         "电子书文件中有内容超出了它记录的大小，文件可能损坏或被篡改！",
         "cannot unpack the book: the entry \"a.xhtml\" inflates to more than the 1000 bytes"},
        {"bomb",
         {mimetype, RawEntry::Honest("zeros", std::string(1 << 20, '\0'))},
         kBig,
         kRealDisk,
         "电子书文件中有内容的压缩比超过1000:1，疑似恶意文件，已拒绝解压！",
         "(more than 1000:1)"},
        {"larger than max_book_bytes in megabytes",
         {mimetype, RawEntry::Honest("t", TextLike(3 << 20))},
         2 << 20,
         kRealDisk,
         "电子书解压后超过允许的大小（2MB），无法处理！",
         "more than max_book_bytes (2097152)"},
        {"larger than max_book_bytes in bytes",
         {mimetype, RawEntry::Honest("t", text)},
         100000,
         kRealDisk,
         "电子书解压后超过允许的大小（100000字节），无法处理！",
         "more than max_book_bytes (100000)"},
        {"no room on the disk",
         {mimetype, RawEntry::Honest("t", text)},
         kBig,
         100000,
         "临时文件夹所在磁盘的剩余空间不足，无法解压电子书！",
         "has only 100000 to spare"},
        // The zip library's own errors keep the damaged-book text.
        {"entry shorter than its header",
         {mimetype, RawEntry{"s", "0123456789", 0, 60000, 0}},
         kBig,
         kRealDisk,
         "电子书文件可能损坏！",
         "cannot unpack the book (zip error -103)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        // The limit must be in force before TaskRun makes the task, because a task keeps the limit
        // it was made under.
        ScopedSettings settings(WithMaxBookBytes(c.maxBook));
        fs::path book = dir / "refused.epub";
        fs::remove(book);
        WriteRawZip(book, c.entries);
        std::optional<FakeDisk> disk;
        // Only the no-room case puts a FakeDisk of the given capacity over the process temp
        // folder.
        if (c.diskCapacity) disk.emplace(ProcessTempFolder(), *c.diskCapacity);
        TaskRun run({book.string()}, TaskRunOptions().WithDisk(disk ? disk->Probe() : DiskSpace::Probe()));
        EXPECT_FALSE(run.task->Success());
        EXPECT_TRUE(run.task->Records().empty());
        EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + book.string() + "\n" + c.box + "|0"});
        ASSERT_EQ(run.task->Outcomes().size(), 1u);
        const auto& outcome = run.task->Outcomes()[0];
        EXPECT_NE(outcome.error.find(c.errorHas), std::string::npos) << outcome.error;
        // A folder name was handed out, but the folder itself is gone after the refusal, so no
        // partial unpack is left behind.
        EXPECT_FALSE(outcome.unpackFolder.empty());
        EXPECT_FALSE(fs::exists(outcome.unpackFolder));
        // A refusal is reported only through the box and the outcome error.
        EXPECT_EQ(run.diagnostics.str(), "");
        EXPECT_EQ(run.owner.messages.size(), 1u);
    }
}

// A task holds its books to the max_book_bytes in force when it was made, on the creating
// thread: settings changed between its making and its start reach it in neither direction.
TEST_F(BookTaskTest, TheBookLimitIsTheOneInForceWhenTheTaskWasMade) {
    // The 300000-byte chapter makes the unpacked book larger than 100000 bytes but far smaller
    // than 2 GiB, so the limit alone decides whether the book is read.
    const std::string path = Titled("limited.epub", "Limited", {{"OEBPS/ch1.xhtml", TextLike(300000)}});
    constexpr std::uint64_t kSmall = 100000;
    constexpr std::uint64_t kLarge = 2ULL << 30;
    struct Case {
        const char* name;
        std::uint64_t whenMade;
        std::uint64_t whenStarted;
        bool read;
    } cases[] = {
        {"made under a small limit, started under a large one", kSmall, kLarge, false},
        {"made under a large limit, started under a small one", kLarge, kSmall, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        ScopedSettings made(WithMaxBookBytes(c.whenMade));
        // BeforeStart runs after the task has been made and before it starts, so the settings
        // change in that gap.
        TaskRun run({path}, TaskRunOptions().BeforeStart([&] { SetCurrentSettings(WithMaxBookBytes(c.whenStarted)); }));
        // This proves the change really happened, so a matching limit below cannot come from
        // unchanged settings.
        EXPECT_EQ(CurrentSettings().maxBookBytes, c.whenStarted) << "the settings did change before the start";
        EXPECT_EQ(run.task->Limits().maxBookBytes, c.whenMade);
        EXPECT_EQ(run.task->Success(), c.read);
        ASSERT_EQ(run.task->Outcomes().size(), 1u);
        const auto& outcome = run.task->Outcomes()[0];
        if (c.read) {
            ASSERT_EQ(run.task->Records().size(), 1u);
            EXPECT_EQ(run.task->Records()[0][kBookTitle], "Limited");
            EXPECT_TRUE(run.prompt.boxes.empty());
            // A book that was read keeps its unpack folder. The test removes it so that the
            // empty-tmp check below holds.
            RemoveTree(outcome.unpackFolder);
        } else {
            // The box names the limit the book was held to, not the one in force by then.
            EXPECT_EQ(run.prompt.boxes,
                      std::vector<std::string>{"错误信息|" + path +
                                               "\n电子书解压后超过允许的大小（100000字节），无法处理！|0"});
            EXPECT_NE(outcome.error.find("more than max_book_bytes (100000)"), std::string::npos) << outcome.error;
            EXPECT_FALSE(fs::exists(outcome.unpackFolder));
        }
        EXPECT_TRUE(FilesBelow(dir / "tmp").empty());
    }
}

// With default diagnostics, the one mimetype line goes to std::cerr and nothing goes to std::cout.
// Both streams are redirected into string buffers to capture this.
TEST_F(BookTaskTest, DiagnosticsGoToStandardErrorByDefault) {
    WriteZip(dir / "odd.epub", {{"mimetype", "application/zip", true},
                                {"META-INF/container.xml", ContainerXml("content.opf")},
                                {"content.opf", MakeOpf(OpfParts{})},
                                {"toc.ncx", MakeNcx({{"ch1.xhtml", "One"}})}});
    std::ostringstream out, err;
    // rdbuf returns the previous buffer. It is saved here so that both streams can be given back
    // their real buffers later.
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    {
        TaskRun run({(dir / "odd.epub").string()}, TaskRunOptions().WithDefaultDiagnostics());
        EXPECT_TRUE(run.task->Success());
    }
    // The real buffers are put back before the checks, so that later output in this and other
    // tests goes to the console again.
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Invalid mimetype.\n");
}

// A FIFO named like a book gets the damaged-book box and a reason for the command line, at
// once: it is never opened, so nothing waits for a writer. The books around it are read.
TEST_F(BookTaskTest, AFifoNamedLikeABookIsReportedAsDamagedWithoutWaiting) {
    std::string before = Titled("before.epub", "前");
    const fs::path fifo = dir / "fifo.epub";
    // mkfifo with mode 0600 makes a named pipe. Opening it for reading would block until a writer
    // came, so the test would hang if the task opened it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string after = Titled("after.epub", "后");
    TaskRun run({before, fifo.string(), after});
    EXPECT_FALSE(run.task->Success());
    ASSERT_EQ(run.task->Records().size(), 2u);
    EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + fifo.string() + "\n电子书文件可能损坏！|0"});
    ASSERT_EQ(run.task->Outcomes().size(), 3u);
    // The reason is exact and names the file type, not the zip format.
    EXPECT_EQ(run.task->Outcomes()[1].error, "cannot unpack the book: it is not a regular file");
    EXPECT_FALSE(fs::exists(run.task->Outcomes()[1].unpackFolder));
    // The remaining folders belong to the two books that were read.
    for (const auto& folder : run.task->UnpackFolders()) RemoveTree(folder);
}
