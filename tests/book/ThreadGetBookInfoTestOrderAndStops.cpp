// The book information task reading several books at once: the order of its reports, and how
// a stop request or a cancel ends it.
#include "book/ThreadGetBookInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/StopRequest.h"
#include "support/book/ThreadGetBookInfoFixtures.h"
#include "support/book/UnpackFixtures.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

// Two books, each with four 20000-byte chapters. A stop requested before the start or in the
// middle of an unpack ends both books with no box and leaves nothing under dir/tmp.
TEST_F(BookTaskTest, AStopRequestEndsTheTaskWithoutBoxes) {
    std::vector<ZipEntry> chapters;
    for (int i = 0; i < 4; ++i) chapters.push_back({"OEBPS/ch" + std::to_string(i) + ".xhtml", TextLike(20000, i)});
    std::string first = Book("first.epub", OpfParts{}, chapters);
    std::string second = Book("second.epub", OpfParts{}, chapters);
    struct Case {
        const char* name;
        int stopAtLook;  // 0: before the task starts; else at that look at the disk (two per book, then one per entry)
        std::string firstError;
    } cases[] = {
        {"before the task starts", 0, "not read: stopped at the user's request"},
        {"while the first book unpacks", 5, "cannot unpack the book: stopped at the user's request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        FakeDisk disk(ProcessTempFolder(), 1ULL << 30);
        // FakeDisk fills writtenAtStop with the bytes written when the stop hit. A non-zero value
        // shows the stop came during an unpack, not before it.
        std::uint64_t writtenAtStop = 0;
        disk.StopAt(c.stopAtLook, writtenAtStop);
        // Case 0 requests the stop before the task is made, so no book starts unpacking and no
        // bytes are written.
        if (c.stopAtLook == 0) RequestStop();
        TaskRun run({first, second}, TaskRunOptions().WithDisk(disk.Probe()));
        EXPECT_FALSE(run.task->Success());
        EXPECT_TRUE(run.task->Records().empty());
        EXPECT_TRUE(run.prompt.boxes.empty());
        ASSERT_EQ(run.task->Outcomes().size(), 2u);
        EXPECT_EQ(run.task->Outcomes()[0].error, c.firstError);
        // In both cases the second book is never begun, so its error is the "not read" text, not
        // the unpack one.
        EXPECT_EQ(run.task->Outcomes()[1].error, "not read: stopped at the user's request");
        EXPECT_EQ(writtenAtStop > 0, c.stopAtLook > 0);
        EXPECT_TRUE(FilesBelow(dir / "tmp").empty());
        EXPECT_EQ(run.owner.messages.size(), 1u);
    }
}

// Books of every kind read at once report exactly what reading each of them alone reports, in
// the order of the paths: the first book is far larger than the rest, so it is read last.
TEST_F(BookTaskTest, BooksReadAtOnceReportAsOneAfterTheOther) {
    const std::string opf = MakeOpf(OpfParts{});
    const std::string ncx = MakeNcx({{"ch1.xhtml", "One"}});
    // The helper writes a zip under dir and returns its path as a string, so it can sit in the
    // path list.
    auto zip = [&](const std::string& name, const std::vector<ZipEntry>& entries) {
        WriteZip(dir / name, entries);
        return (dir / name).string();
    };
    OpfParts fourth;
    fourth.metadata = "<dc:title>Fourth</dc:title>";
    WriteFile(dir / "damaged.epub", "PK\x03\x04 not really");
    WriteRawZip(dir / "bomb.epub", {RawEntry::Honest("mimetype", "application/epub+zip", false),
                                    RawEntry::Honest("zeros", std::string(1 << 20, '\0'))});
    // Eleven paths mix six readable books with each failure kind from the failure tests and a path
    // that does not exist. The first book carries 8 << 20 = 8388608 bytes of chapter text.
    const std::vector<std::string> paths = {
        Titled("big.epub", "Big", {{"OEBPS/ch1.xhtml", TextLike(8 << 20)}}),
        (dir / "damaged.epub").string(),
        Titled("second.epub", "Second"),
        zip("no-container.epub", {{"mimetype", "application/epub+zip", true}, {"content.opf", opf}, {"toc.ncx", ncx}}),
        zip("odd-mimetype.epub", {{"mimetype", "application/zip", true},
                                  {"META-INF/container.xml", ContainerXml("content.opf")},
                                  {"content.opf", MakeOpf(fourth)},
                                  {"toc.ncx", ncx}}),
        (dir / "bomb.epub").string(),
        Titled("sixth.epub", "Sixth"),
        (dir / "missing.epub").string(),
        Titled("eighth.epub", "Eighth"),
        zip("broken-package.epub", {{"mimetype", "application/epub+zip", true},
                                    {"META-INF/container.xml", ContainerXml("content.opf")},
                                    {"content.opf", "<package><manifest>"},
                                    {"toc.ncx", ncx}}),
        Titled("tenth.epub", "Tenth"),
    };

    // Each book alone.
    std::vector<std::string> boxes, titles, rootfiles;
    std::string diagnostics;
    std::vector<ThreadGetBookInfo::Outcome> outcomes;
    // Reading each path in its own run gives the expected boxes, diagnostics, titles, rootfiles
    // and outcomes, collected in path order.
    for (const auto& path : paths) {
        TaskRun alone({path});
        boxes.insert(boxes.end(), alone.prompt.boxes.begin(), alone.prompt.boxes.end());
        diagnostics += alone.diagnostics.str();
        for (const auto& record : alone.task->Records()) titles.push_back(record[kBookTitle]);
        for (const auto& rootfile : alone.task->RootfilePaths()) rootfiles.push_back(rootfile);
        ASSERT_EQ(alone.task->Outcomes().size(), 1u);
        outcomes.push_back(alone.task->Outcomes()[0]);
        // Removing the folders keeps later runs and the final tmp state free of this pass's
        // output.
        for (const auto& folder : alone.task->UnpackFolders()) fs::remove_all(folder);
    }
    // What that is, so that the comparison below compares something.
    EXPECT_EQ(titles, (std::vector<std::string>{"Big", "Second", "Fourth", "Sixth", "Eighth", "Tenth"}));
    // One box for each failed book: the damaged, no-container, bomb, missing and broken-package
    // paths.
    EXPECT_EQ(boxes.size(), 5u);
    // The no-container book gives two lines, and the odd-mimetype and broken-package books one
    // line each, joined in path order.
    EXPECT_EQ(diagnostics,
              "Cannot get the path of root file.\nCannot get the Info about the book.\nInvalid mimetype.\n"
              "Cannot get the Info about the book.\n");

    // Three rounds, so an order that only matched by chance of timing is unlikely to pass every
    // time.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TaskRun run(paths);
        EXPECT_FALSE(run.task->Success());
        // The vectors are compared whole, so both the order and the count of boxes must match.
        EXPECT_EQ(run.prompt.boxes, boxes);
        EXPECT_EQ(run.diagnostics.str(), diagnostics);
        const auto& records = run.task->Records();
        ASSERT_EQ(records.size(), titles.size());
        ASSERT_EQ(run.task->UnpackFolders().size(), titles.size());
        ASSERT_EQ(run.task->Layouts().size(), titles.size());
        EXPECT_EQ(run.task->RootfilePaths(), rootfiles);
        for (std::size_t n = 0; n < titles.size(); ++n) {
            EXPECT_EQ(records[n][kBookTitle], titles[n]);
            // The n-th folder is that of the n-th record's book.
            const std::string folder = run.task->UnpackFolders()[n];
            // The n-th rootfile, read inside the n-th folder, must contain the n-th title. This
            // ties each folder to the right book.
            EXPECT_NE(ReadFile(folder + "/" + rootfiles[n]).find("<dc:title>" + titles[n] + "</dc:title>"),
                      std::string::npos)
                << titles[n];
        }
        ASSERT_EQ(run.task->Outcomes().size(), paths.size());
        for (std::size_t n = 0; n < paths.size(); ++n) {
            const auto& got = run.task->Outcomes()[n];
            EXPECT_EQ(got.bookPath, paths[n]);
            EXPECT_EQ(got.ok, outcomes[n].ok) << paths[n];
            EXPECT_EQ(got.error, outcomes[n].error) << paths[n];
            // Folder names are not compared, only whether an outcome has one.
            EXPECT_EQ(got.unpackFolder.empty(), outcomes[n].unpackFolder.empty()) << paths[n];
        }
        EXPECT_EQ(run.owner.messages.size(), 1u);
        for (const auto& outcome : run.task->Outcomes())
            if (!outcome.unpackFolder.empty()) fs::remove_all(outcome.unpackFolder);
    }
}

// A stop requested while a box is up leaves every later book unread, as a one-by-one reading
// would, although those books were read meanwhile: their boxes never show, their folders go.
TEST_F(BookTaskTest, AStopDuringABoxLeavesTheLaterBooksUnread) {
    StopRequestScope noStop;
    WriteFile(dir / "damaged.epub", "PK\x03\x04 not really");
    WriteFile(dir / "damaged-later.epub", "PK\x03\x04 not really either");
    const std::string damaged = (dir / "damaged.epub").string();
    const std::vector<std::string> paths = {
        Titled("first.epub", "First", {{"OEBPS/ch1.xhtml", TextLike(8 << 20)}}),
        damaged,
        Titled("third.epub", "Third"),
        (dir / "damaged-later.epub").string(),
        Titled("fifth.epub", "Fifth"),
    };
    // rfind at position 0 is a prefix test. It matches only the box whose text starts with the
    // first damaged path and a line break, which is where the stop is requested.
    TaskRun run(paths, TaskRunOptions().OnBox([&](const std::string& text) {
        if (text.rfind(damaged + "\n", 0) == 0) RequestStop();
    }));
    EXPECT_FALSE(run.task->Success());
    EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + damaged + "\n电子书文件可能损坏！|0"});
    // The large first book comes before the damaged one in path order, so its record stays.
    ASSERT_EQ(run.task->Records().size(), 1u);
    EXPECT_EQ(run.task->Records()[0][kBookTitle], "First");
    ASSERT_EQ(run.task->Outcomes().size(), paths.size());
    EXPECT_TRUE(run.task->Outcomes()[0].ok);
    // The damaged book's error carries the zip library's code.
    EXPECT_EQ(run.task->Outcomes()[1].error, "cannot unpack the book (zip error -103)");
    // Every book after the damaged one reports "not read" and has an empty folder name, even if it
    // was read in the meantime.
    for (std::size_t n = 2; n < paths.size(); ++n) {
        EXPECT_EQ(run.task->Outcomes()[n].error, "not read: stopped at the user's request") << n;
        EXPECT_EQ(run.task->Outcomes()[n].unpackFolder, "") << n;
    }
    // Only the first book's folder stays.
    const fs::path kept = run.task->UnpackFolders()[0];
    // Every file left under tmp must lie inside the first book's folder. Adding "/" to the prefix
    // stops a sibling folder whose name merely starts the same from passing.
    for (const auto& file : FilesBelow(dir / "tmp"))
        EXPECT_EQ((dir / "tmp" / file).string().rfind(kept.string() + "/", 0), 0u) << file;
    EXPECT_EQ(run.owner.messages.size(), 1u);
}

// An owner that goes cancels its task: the box under way returns, no further box is asked for,
// the books after are not read, and the completion message still comes.
TEST_F(BookTaskTest, ACancelledTaskAsksForNoMoreBoxesAndReadsNoMoreBooks) {
    // Four damaged books come before the one good book, so boxes would be asked for again and
    // again if cancelling did not stop them.
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back((dir / ("damaged" + std::to_string(i) + ".epub")).string());
        WriteFile(paths.back(), "PK\x03\x04 damaged");
    }
    paths.push_back(Titled("good.epub", "好书"));
    RecordingPrompt prompt;
    BookInfoOwner owner;
    // The queue's quit state is cleared on both sides of RunMessageLoop, so none carries in from
    // earlier or out to later tests.
    MessageQueue::ForThisThread()->ClearQuit();
    HWND h = RegisterWindowHandle(&owner);
    ThreadGetBookInfo task(h, nullptr, &prompt, nullptr);
    // The cancel comes from inside the first box, while that box is under way.
    prompt.onShow = [&](const std::string&) { task.Cancel(); };
    task.SetBookPaths(paths);
    ASSERT_EQ(task.Start(), 0);
    RunMessageLoop();
    MessageQueue::ForThisThread()->ClearQuit();
    UnregisterWindowHandle(h);
    // The handle is unregistered before Wait. Wait then joins the task once the loop has ended.
    task.Wait();
    EXPECT_TRUE(task.Cancelled());
    // Only the box that was under way at the cancel is recorded.
    EXPECT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(task.Records().empty());
    // Outcomes still have one entry per path. The good book at the end is marked "not read".
    ASSERT_EQ(task.Outcomes().size(), paths.size());
    EXPECT_EQ(task.Outcomes().back().error, "not read: stopped at the user's request");
    EXPECT_EQ(owner.messages.size(), 1u);
    EXPECT_TRUE(FilesBelow(dir / "tmp").empty());
}
