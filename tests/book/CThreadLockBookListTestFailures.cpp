// The locking task failing: whatever fails, or stops it, leaves nothing of the app, and the
// failure reported is the one a lock of one book after the other would meet first.
#include "book/CThreadLockBookList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "platform/DiskSpace.h"
#include "platform/StopRequest.h"
#include "support/book/CThreadLockBookListFixtures.h"
#include "support/book/LockChecks.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

// However the lock fails, nothing is left: no app folder, no row, no unpacked book.
TEST_F(LockTaskTest, FailedLockLeavesNothingAndSaysWhy) {
    struct Case {
        const char* what;
        void (*prepare)(LockTaskTest&, LockRequest&);
        const char* reasonPart;
        LockFailure kind;
        int book;  // the failed book, -1 for a step of the app
    };
    const Case cases[] = {
        {"chapter of the second book missing",
         [](LockTaskTest&, LockRequest& r) { fs::remove(fs::path(r.unpackFolders[1]) / "OEBPS" / "ch2.xhtml"); },
         "book 2 \"Two\" could not be protected: cannot encrypt chapter OEBPS/ch2.xhtml", LockFailure::Protect, 1},
        {"unpacked copy gone", [](LockTaskTest&, LockRequest& r) { fs::remove_all(r.unpackFolders[0]); },
         "book 1 \"One\": its unpacked copy is missing", LockFailure::BookUnreadable, 0},
        {"package unreadable",
         [](LockTaskTest&, LockRequest& r) { WriteFile(fs::path(r.unpackFolders[1]) / "OEBPS" / "content.opf", "<x"); },
         "book 2 \"Two\" could not be protected", LockFailure::Protect, 1},
        {"store keyed with another pass phrase",
         [](LockTaskTest& t, LockRequest&) {
             KeyTheStoreOtherwise();
             (void)t;
         },
         "could not be recorded", LockFailure::DatabaseRecord, -1},
        {"user id naming another folder", [](LockTaskTest&, LockRequest& r) { r.userId = "../../escape"; },
         "cannot name an app folder", LockFailure::UserId, -1},
        {"a file where the books folder goes",
         [](LockTaskTest&, LockRequest&) {
             WriteFile(fs::path(std::getenv("XDG_DATA_HOME")) / "vellstream" / "books", "in the way");
         },
         "the books folder could not be created", LockFailure::BooksFolder, -1},
        {"two books given one unpacked copy",
         [](LockTaskTest&, LockRequest& r) { r.unpackFolders[1] = r.unpackFolders[0]; },
         "its unpacked copy is that of an earlier book", LockFailure::SharedUnpackFolder, 1},
        {"no room on the disk",
         [](LockTaskTest&, LockRequest& r) {
             r.diskSpace = [](const fs::path&) { return std::optional<DiskSpace>(DiskSpace{1ull << 30, 4096}); };
         },
         "not enough disk space", LockFailure::DiskFull, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        LockRequest request = Request();
        AddBook(request, "One", 2, 0);
        AddBook(request, "Two", 3, 1);
        c.prepare(*this, request);
        auto unpackFolders = request.unpackFolders;
        std::string userId = request.userId;
        LockResult result = Run(request);
        EXPECT_EQ(result.status, -1);
        EXPECT_NE(result.error.find(c.reasonPart), std::string::npos) << result.error;
        EXPECT_EQ(result.failure, c.kind);
        EXPECT_EQ(result.failedBook, c.book);
        if (fs::is_directory(BooksFolder())) {
            EXPECT_TRUE(Names(BooksFolder()).empty());
        }
        EXPECT_TRUE(result.books.empty());
        EXPECT_TRUE(StoredApps(userId).empty());
        for (const auto& folder : unpackFolders) EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_FALSE(fs::exists(dir_ / "escape"));
    }
}

// The task records the app under the store's pass phrase of the moment it was made: a change
// of the settings before it runs would otherwise key a new store that nobody can read.
TEST_F(LockTaskTest, TheStoreKeyIsTheOneInForceWhenTheTaskWasMade) {
    LockRequest request = Request();
    AddBook(request, "Keyed", 2, 1);
    LockResult result = Run(request, [] {
        Settings later;
        later.databasePassphrase = "changed after the task was made";
        SetCurrentSettings(later);
    });
    SetCurrentSettings(Settings{});
    ASSERT_EQ(result.status, 0) << result.error;
    auto rows = StoredApps("u42");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][kAppContentId], result.contentId);
}

// When some of several books fail, the first of them in the app's order is reported, once,
// whichever thread met its failure first; nothing of the app is left.
TEST_F(LockTaskTest, FailureAmongBooksLockedAtOnceIsReportedOnceAndLeavesNothing) {
    struct Case {
        std::vector<int> failing;  // books whose second chapter is missing
        const char* reported;
    };
    const Case cases[] = {
        {{0}, "book 1 \"Book 0\" could not be protected: cannot encrypt chapter OEBPS/ch2.xhtml"},
        {{2}, "book 3 \"Book 2\" could not be protected"},
        {{4}, "book 5 \"Book 4\" could not be protected"},
        {{1, 3}, "book 2 \"Book 1\" could not be protected"},
        {{3, 4}, "book 4 \"Book 3\" could not be protected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        LockRequest request = Request();
        request.workers = 3;
        for (int b = 0; b < 5; ++b) AddBook(request, "Book " + std::to_string(b), 4, 0);
        // Earlier books take longer to reach their second chapter, so that a later book's
        // failure tends to come first in time.
        for (int b = 0; b < 4; ++b)
            WriteFile(fs::path(request.unpackFolders[static_cast<std::size_t>(b)]) / "OEBPS" / "ch1.xhtml",
                      std::string(static_cast<std::size_t>(4 - b) * (2 << 20), 'z'));
        for (int b : c.failing)
            fs::remove(fs::path(request.unpackFolders[static_cast<std::size_t>(b)]) / "OEBPS" / "ch2.xhtml");
        auto unpackFolders = request.unpackFolders;

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LockResult result = Run(request);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.error.rfind(c.reported, 0), 0u) << result.error;
        std::size_t lines = 0;
        for (auto at = err.find("encrypt failed.\n"); at != std::string::npos;
             at = err.find("encrypt failed.\n", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << err;
        EXPECT_EQ(out.find("encrypt failed."), std::string::npos);
        EXPECT_TRUE(Names(BooksFolder()).empty());
        EXPECT_TRUE(result.books.empty());
        EXPECT_TRUE(StoredApps("u42").empty());
        for (const auto& folder : unpackFolders) EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_TRUE(FilesNamed(dir_.path(), ".part").empty());
    }
}

// A stop (Ctrl-C) or a cancel, between chapters or inside a large one, ends the lock as a
// failure that says so: the half-made app folder, its row and the unpacked books are gone.
TEST_F(LockTaskTest, StopMidLockRemovesTheAppFolder) {
    StopRequestGuard guard;
    struct Case {
        const char* what;
        bool programStop;  // the program's stop request, rather than the request's cancel
        int at;            // the question from which on the answer is "stop"
    };
    const Case cases[] = {
        {"stop request before the first chapter", true, 1},
        {"stop request between chapters", true, 4},
        {"stop request inside a large chapter", true, 12},
        {"cancel inside a large chapter", false, 12},
        {"cancel while packing", false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        LockRequest request = Request();
        request.workers = 2;
        for (int b = 0; b < 3; ++b) AddBook(request, "Book " + std::to_string(b), 4, b);
        WriteFile(fs::path(request.unpackFolders[0]) / "OEBPS" / "ch3.xhtml", std::string(16 << 20, 's'));
        auto unpackFolders = request.unpackFolders;
        auto questions = std::make_shared<std::atomic<int>>(0);
        request.cancel = [questions, c] {
            if (++*questions < c.at) return false;
            if (c.programStop) RequestStop();
            return !c.programStop;
        };
        LockResult result = Run(request);
        ClearStopRequest();
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.error, "locking was stopped before it was complete");
        EXPECT_EQ(result.failure, LockFailure::Stopped);
        EXPECT_GE(questions->load(), c.at) << "the lock ended before the stop came";
        EXPECT_TRUE(Names(BooksFolder()).empty());
        EXPECT_TRUE(StoredApps("u42").empty());
        for (const auto& folder : unpackFolders) EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_TRUE(FilesNamed(dir_.path(), ".part").empty());
    }
}
