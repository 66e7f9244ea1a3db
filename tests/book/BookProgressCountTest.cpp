// How far along the book information task and the locking task say they are: the counts their
// BookCount posts for the progress window, in order, and all before the completion message.
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/BookCount.h"
#include "app/MessageNumbers.h"
#include "book/CThreadLockBookList.h"
#include "book/ThreadGetBookInfo.h"
#include "platform/FileSystem.h"
#include "support/book/CThreadLockBookListFixtures.h"
#include "support/book/ThreadGetBookInfoFixtures.h"
#include "support/platform/MessageSink.h"

using namespace vell;
using namespace vell::test;

namespace {

using Counts = std::vector<std::pair<WPARAM, LPARAM>>;

// The counts the sink got, checking that none came after the completion message `done`, which
// came once.
Counts CountsBefore(const MessageSink& sink, UINT done) {
    Counts counts;
    int completions = 0;
    for (const MSG& m : sink.messages()) {
        if (m.message == done) ++completions;
        if (m.message != WM_BOOK_COUNT) continue;
        EXPECT_EQ(completions, 0) << "a count after the completion message";
        counts.push_back({m.wParam, m.lParam});
    }
    EXPECT_EQ(completions, 1);
    return counts;
}

const Counts kThreeBooks = {{1, 3}, {2, 3}, {3, 3}};

class BookReadingCountTest : public BookTaskTest {
protected:
    // Reads the books with a count that posts to a sink, which is also the owner.
    Counts Read(const std::vector<std::string>& paths) {
        MessageSink sink;
        RecordingPrompt prompt;
        std::ostringstream diagnostics;
        auto count = std::make_shared<BookCount>();
        count->Attach(sink.hwnd());
        {
            ThreadGetBookInfo task(sink.hwnd(), nullptr, &prompt, &diagnostics);
            task.SetBookPaths(paths);
            task.SetBookCount(count);
            EXPECT_EQ(task.Start(), 0);
            EXPECT_TRUE(sink.WaitFor(WM_BOOKINFO_DONE));
        }
        sink.Drain();
        return CountsBefore(sink, WM_BOOKINFO_DONE);
    }
};

class LockCountTest : public LockTaskTest {
protected:
    Counts Lock(LockRequest request, int* status) {
        MessageSink sink;
        auto count = std::make_shared<BookCount>();
        count->Attach(sink.hwnd());
        request.bookCount = count;
        {
            CThreadLockBookList task(sink.hwnd(), std::move(request));
            EXPECT_EQ(task.Start(), 0);
            EXPECT_TRUE(sink.WaitFor(WM_LOCK_DONE));
            *status = task.Result().status;
        }
        sink.Drain();
        return CountsBefore(sink, WM_LOCK_DONE);
    }
};

}  // namespace

// Books are read on several threads; each number comes once and in order, whichever book ends
// first, and a book that cannot be read counts as done too.
TEST_F(BookReadingCountTest, ThreeBooksAreCountedInOrder) {
    std::string damaged = (dir / "damaged.epub").string();
    WriteFile(damaged, "PK\x03\x04 not really a book");
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        Counts counts;
    };
    const Case cases[] = {
        {"three books", {Titled("a.epub", "甲"), Titled("b.epub", "乙"), Titled("c.epub", "丙")}, kThreeBooks},
        {"the second damaged", {Titled("d.epub", "丁"), damaged, Titled("e.epub", "戊")}, kThreeBooks},
        {"one book", {Titled("f.epub", "己")}, {{1, 1}}},
        {"no books", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read(c.paths), c.counts);
    }
}

TEST_F(BookReadingCountTest, ATaskWithoutACountPostsOnlyItsCompletion) {
    MessageSink sink;
    RecordingPrompt prompt;
    std::ostringstream diagnostics;
    {
        ThreadGetBookInfo task(sink.hwnd(), nullptr, &prompt, &diagnostics);
        task.SetBookPaths({Titled("a.epub", "甲"), Titled("b.epub", "乙")});
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(WM_BOOKINFO_DONE));
    }
    sink.Drain();
    EXPECT_EQ(sink.messages().size(), 1u);
    EXPECT_TRUE(CountsBefore(sink, WM_BOOKINFO_DONE).empty());
}

// One book at a time or several at once, and also when the lock fails at a book (which counts
// as done) or after the books (the count has reached the last book by then).
TEST_F(LockCountTest, ThreeBooksAreCountedInOrder) {
    struct Case {
        const char* what;
        unsigned workers;
        bool secondMissing;
        bool storeFails;
        int status;
    };
    const Case cases[] = {
        {"one at a time", 1, false, false, 0},
        {"several at once", 0, false, false, 0},
        {"the second book's copy missing, one at a time", 1, true, false, -1},
        {"the second book's copy missing, several at once", 0, true, false, -1},
        {"the store cannot record the app", 0, false, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockRequest request = Request();
        for (const char* title : {"一", "二", "三"}) AddBook(request, std::string("书") + title, 3, 1);
        request.workers = c.workers;
        if (c.secondMissing) RemoveTree(request.unpackFolders[1]);
        if (c.storeFails) KeyTheStoreOtherwise();
        int status = 1;
        EXPECT_EQ(Lock(std::move(request), &status), kThreeBooks);
        EXPECT_EQ(status, c.status);
        // The next case starts with a store of the program's own key and fresh books.
        RemoveTree(dir_ / "share");
    }
}
