// The books folder and the local store after a crash at any moment of a lock, and the repair
// that the next start makes: what a lock leaves at each of its steps, folders without rows
// recorded again or removed, leftovers cleared, deletion's renaming.
#include "book/AppFolderRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// Defined before sqlite3.h is included, because that header reads the macro when it declares its
// interface.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "book/AppManifest.h"
#include "book/CThreadLockBookList.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "store/LocalDatabase.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::ScopedEnv;
using vell::test::TempDir;
using vell::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Message target for the lock task's handle. On WM_LOCK_DONE it posts quit, which ends the
// RunMessageLoop in Lock. Every other message is ignored and answered with 0.
class Owner : public MessageTarget {
public:
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_LOCK_DONE) PostQuitMessage(0);
        return 0;
    }
};

// Lists the entry names directly under a folder, without descending into it. A missing or
// unreadable folder stops the loop on its error code and gives an empty set instead of throwing.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// A row without its id, for comparing the row a lock writes with one recorded again.
DatabaseRow WithoutId(DatabaseRow row) {
    // The first column is treated as the id and dropped; an empty row is returned unchanged.
    if (!row.empty()) row.erase(row.begin());
    return row;
}

class AppFolderRecoveryTest : public ::testing::Test {
protected:
    // XDG_DATA_HOME points into the temporary folder for the fixture's whole life, so every test's
    // books folder and local store live there. Settings are reset to defaults on both construction
    // and destruction.
    AppFolderRecoveryTest() : data_("XDG_DATA_HOME", (dir_ / "share").string()) { SetCurrentSettings(Settings{}); }
    ~AppFolderRecoveryTest() override { SetCurrentSettings(Settings{}); }

    // Two books as the book information task leaves them, unpacked.
    LockRequest Request() {
        LockRequest r;
        r.userId = "u_9";  // an underscore of its own: the user id is what comes before the last
        r.name = "李白 & 杜甫";
        r.price = "3.50";
        r.presentationNum = "5";
        for (int b = 0; b < 2; ++b) {
            // Each call takes fresh numbers from unpacked_, so two calls in one test never share a
            // folder. The first call makes unpack-0 and unpack-1, the second unpack-2 and
            // unpack-3.
            fs::path folder = dir_ / ("unpack-" + std::to_string(unpacked_++));
            // Lays the folder out as an unpacked EPUB: a mimetype file, a container that points at
            // OEBPS/content.opf, and a package with two chapters in its spine.
            WriteFile(folder / "mimetype", "application/epub+zip");
            WriteFile(folder / "META-INF" / "container.xml",
                      "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                      "</rootfiles></container>");
            WriteFile(folder / "OEBPS" / "content.opf",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><package><manifest>"
                      "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                      "<item id=\"c2\" href=\"c2.xhtml\" media-type=\"application/xhtml+xml\"/>"
                      "</manifest><spine><itemref idref=\"c1\"/><itemref idref=\"c2\"/></spine></package>");
            WriteFile(folder / "OEBPS" / "c1.xhtml", "<html><body>one</body></html>");
            WriteFile(folder / "OEBPS" / "c2.xhtml", "<html><body>two</body></html>");
            // The cover text differs by book index, so the two books' files are not identical.
            WriteFile(folder / "OEBPS" / "cover.jpg", "JPEG " + std::to_string(b));
            // One entry per book, starting with its cover's path. The unpack folder, the rootfile
            // path and the free chapter count below are pushed at the same index.
            r.books.push_back(
                {(folder / "OEBPS" / "cover.jpg").string(), "书 " + std::to_string(b), "作者", "1234", "关于"});
            r.unpackFolders.push_back(folder.string());
            r.rootfilePaths.push_back("OEBPS/content.opf");
            r.freeChapters.push_back(1);
        }
        return r;
    }

    // Runs the lock task to completion on this thread. The handle registered for Owner receives
    // the task's completion message, Owner posts quit, and RunMessageLoop returns. Quit is cleared
    // before the loop, so an earlier quit cannot end it at once. It is cleared again after, so
    // this loop's quit cannot end the test's next loop.
    LockResult Lock(LockRequest request) {
        MessageQueue::ForThisThread()->ClearQuit();
        Owner owner;
        HWND h = RegisterWindowHandle(&owner);
        auto task = std::make_unique<CThreadLockBookList>(h, std::move(request));
        // A return of 0 from Start is expected. The loop below then waits for the completion
        // message.
        EXPECT_EQ(task->Start(), 0);
        RunMessageLoop();
        // The result is copied out before the task is released.
        LockResult result = task->Result();
        task.reset();
        MessageQueue::ForThisThread()->ClearQuit();
        UnregisterWindowHandle(h);
        return result;
    }

    // Opens the store afresh on each call, so every read sees what the last lock or recovery
    // wrote.
    static std::vector<DatabaseRow> Rows() {
        sqlite3* db = nullptr;
        OpenLocalDatabase(&db);
        CreateAppTable(db);
        std::vector<DatabaseRow> rows;
        ListAllApps(db, rows);
        CloseLocalDatabase(db);
        return rows;
    }
    static void DeleteRows() {
        sqlite3* db = nullptr;
        OpenLocalDatabase(&db);
        // Clears every row of the vellstream table but leaves the folders, which produces folders
        // without rows.
        ExecuteStatement(db, "delete from vellstream");
        CloseLocalDatabase(db);
    }
    // Runs one recovery pass over the current books folder against an open store and returns its
    // report. Opening the store must return 0.
    static RecoveryReport Recover() {
        sqlite3* db = nullptr;
        EXPECT_EQ(OpenLocalDatabase(&db), 0);
        RecoveryReport report = AppFolderRecovery(BooksFolder()).Run(db);
        CloseLocalDatabase(db);
        return report;
    }
    // Derived from XDG_DATA_HOME on each call. A ScopedEnv that points the variable at a copy
    // therefore makes these helpers, and the store, resolve inside that copy.
    static fs::path Root() { return fs::path(std::getenv("XDG_DATA_HOME")) / "vellstream"; }
    static fs::path BooksFolder() { return Root() / "books"; }

    // What every start after a crash must find: each row has a complete folder, each folder a
    // row, and nothing hidden or partial is left.
    static void ExpectConsistent(const std::string& when) {
        std::set<std::string> recorded;
        for (const auto& row : Rows()) {
            recorded.insert(row[kAppContentId]);
            AppRow read;
            std::string why;
            // ReadAppFolder must accept the folder named by each row's content id; otherwise why
            // carries the reason.
            EXPECT_TRUE(AppFolderRecovery::ReadAppFolder(BooksFolder() / row[kAppContentId], read, &why))
                << when << ": the row of " << row[kAppContentId] << " has no complete folder: " << why;
        }
        for (const auto& name : Names(BooksFolder())) {
            // A name starting with a dot counts as a leftover, for example a .lock- staging
            // folder.
            EXPECT_NE(name[0], '.') << when << ": left behind: " << name;
            EXPECT_TRUE(recorded.count(name)) << when << ": a folder without a row: " << name;
        }
    }

    TempDir dir_;
    ScopedEnv data_;
    int unpacked_ = 0;
};

TEST_F(AppFolderRecoveryTest, ALockBuildsUnderAHiddenNameAndRecordsOnlyAMovedFolder) {
    std::vector<std::pair<LockStep, std::set<std::string>>> seen;
    // Starts at 99, so a callback that never ran at the move step cannot pass the zero check.
    std::size_t rowsAtMove = 99;
    LockRequest request = Request();
    request.onStep = [&](LockStep step) {
        seen.emplace_back(step, Names(BooksFolder()));
        if (step == LockStep::MovedIntoPlace) rowsAtMove = Rows().size();
    };
    LockResult result = Lock(std::move(request));
    ASSERT_EQ(result.status, 0) << result.error;
    // Four steps in order. The first two see one hidden name, the third sees the final id, and the
    // fourth follows the recording of the row.
    ASSERT_EQ(seen.size(), 4u);
    const std::string id = result.contentId;
    for (std::size_t i : {0u, 1u}) {
        ASSERT_EQ(seen[i].second.size(), 1u);
        const std::string hidden = *seen[i].second.begin();
        // rfind from position 0 tests for a prefix: the hidden name must start with .lock-, the
        // content id and a dash.
        EXPECT_EQ(hidden.rfind(".lock-" + id + "-", 0), 0u) << hidden;
        EXPECT_TRUE(AppFolderRecovery::IsTemporaryName(hidden));
    }
    EXPECT_EQ(seen[2].first, LockStep::MovedIntoPlace);
    EXPECT_EQ(seen[2].second, std::set<std::string>{id});
    // No row may exist at the moment the folder arrives in place. A crash between the move and the
    // record then leaves a folder without a row, never a row without a folder.
    EXPECT_EQ(rowsAtMove, 0u) << "the row came before the folder was in place";
    EXPECT_EQ(seen[3].first, LockStep::Recorded);
    EXPECT_EQ(Names(BooksFolder()), std::set<std::string>{id});
    EXPECT_EQ(result.appFolder, BooksFolder() / id);
    EXPECT_EQ(Rows().size(), 1u);
}

// A crash at each step, seen through a copy of the data root taken at that moment: the next
// start leaves either no app at all or the complete app with the row the lock would write.
TEST_F(AppFolderRecoveryTest, ACrashAtAnyStepOfALockLosesNothingAfterTheNextStart) {
    // The mutex guards the map in case the callback runs on a thread other than the test's.
    std::map<LockStep, fs::path> copies;
    std::mutex mutex;
    LockRequest request = Request();
    request.onStep = [&](LockStep step) {
        // Each step gets a full recursive copy of the data root, named by the step's number and
        // taken at the moment the step is reported.
        fs::path copy = dir_ / ("crash-" + std::to_string(static_cast<int>(step)));
        fs::create_directories(copy);
        fs::copy(dir_ / "share", copy / "share", fs::copy_options::recursive);
        std::lock_guard lock(mutex);
        copies[step] = copy;
    };
    LockResult result = Lock(std::move(request));
    ASSERT_EQ(result.status, 0) << result.error;
    ASSERT_EQ(Rows().size(), 1u);
    // The row from the finished lock is the reference that an adopted folder must reproduce.
    const DatabaseRow locked = Rows()[0];

    struct Case {
        LockStep step;
        bool appAfterStart;
    };
    // Before the move, the app exists only under a hidden name, so recovery clears it and no app
    // remains. From the move on, the folder sits under its content id and survives.
    for (Case c : {Case{LockStep::Staged, false}, Case{LockStep::Synced, false}, Case{LockStep::MovedIntoPlace, true},
                   Case{LockStep::Recorded, true}}) {
        const std::string when = "a crash after step " + std::to_string(static_cast<int>(c.step));
        ASSERT_TRUE(copies.count(c.step)) << when;
        // From here on, Root, BooksFolder and the store all resolve inside this step's copy.
        ScopedEnv root("XDG_DATA_HOME", (copies[c.step] / "share").string());
        RecoveryReport report = AppFolderRecovery::RunAtStart(true);
        // In no case is a complete app removed.
        EXPECT_TRUE(report.removed.empty()) << when;
        ExpectConsistent(when);
        auto rows = Rows();
        ASSERT_EQ(rows.size(), c.appAfterStart ? 1u : 0u) << when;
        if (!c.appAfterStart) continue;
        // The same values as the lock records; one recorded again lays them out for the copy's
        // own books folder, while the lock's own row names the folder it was made in.
        DatabaseRow expected = WithoutId(locked);
        // Values in the lock's row start with the original data root. For the move-step copy,
        // where the row is recorded again inside the copy, that prefix is swapped for the copy's
        // root. For example, /tmp/x/share/vellstream/books/id becomes
        // /tmp/x/crash-N/share/vellstream/books/id.
        const std::string original = (dir_ / "share").string(), here = (copies[c.step] / "share").string();
        for (auto& value : expected)
            if (c.step == LockStep::MovedIntoPlace && value.rfind(original, 0) == 0)
                value = here + value.substr(original.size());
        EXPECT_EQ(WithoutId(rows[0]), expected) << when;
        // Only the move-step copy reports an adoption. At the recorded step the row already
        // exists, and before the move no folder carries the id.
        EXPECT_EQ(report.adopted, c.step == LockStep::MovedIntoPlace ? std::vector<std::string>{result.contentId}
                                                                     : std::vector<std::string>{})
            << when;
    }
}

TEST_F(AppFolderRecoveryTest, AFolderWithoutARowIsRecordedAgainWithTheLocksValues) {
    LockResult result = Lock(Request());
    ASSERT_EQ(result.status, 0) << result.error;
    const DatabaseRow locked = Rows()[0];
    EXPECT_EQ(locked[kAppUserId], "u_9");
    // Deleting the rows leaves the folder without a row, the same state a crash right after the
    // move leaves.
    DeleteRows();

    RecoveryReport report = Recover();
    EXPECT_TRUE(report.storeRead);
    EXPECT_EQ(report.adopted, std::vector<std::string>{result.contentId});
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // The adopted row must equal the lock's row in every column after the id.
    EXPECT_EQ(WithoutId(rows[0]), WithoutId(locked));
    // Once recorded, the next start leaves it alone.
    EXPECT_TRUE(Recover().adopted.empty());
    EXPECT_EQ(Rows().size(), 1u);
}

// Folders without a row that hold no complete app go; the recorded app beside them stays.
TEST_F(AppFolderRecoveryTest, AnIncompleteFolderWithoutARowIsRemoved) {
    LockResult result = Lock(Request());
    ASSERT_EQ(result.status, 0) << result.error;
    fs::path good = result.appFolder;
    std::string book = result.books[0].file;
    // Shaped like a content id (the user id, an underscore and 32 characters), but not the id that
    // the copied manifest was written for.
    const std::string other = "u_9_0123456789abcdef0123456789ABCDEF";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::string name;
    };
    // Each case spoils one copy of the complete app. An empty name keeps the folder under its own
    // content id; any other name moves the app there first.
    const std::vector<Case> cases = {
        {"no manifest", [](const fs::path& f) { fs::remove(f / "ebooks.xml"); }, ""},
        {"a listed book missing", [&](const fs::path& f) { fs::remove(f / book); }, ""},
        {"a book cut short", [&](const fs::path& f) { fs::resize_file(f / book, fs::file_size(f / book) / 2); }, ""},
        {"a book of 0 bytes", [&](const fs::path& f) { fs::resize_file(f / book, 0); }, ""},
        {"a manifest cut short", [](const fs::path& f) { fs::resize_file(f / "ebooks.xml", 48); }, ""},
        {"a manifest of random bytes", [](const fs::path& f) { WriteFile(f / "ebooks.xml", std::string(160, '\x5a')); },
         ""},
        {"a manifest of another app", [](const fs::path&) {}, other},
        {"a FIFO for a manifest",
         [](const fs::path& f) {
             fs::remove(f / "ebooks.xml");
             // A FIFO takes the manifest's place; opening it to read would block this test with no
             // writer.
             mkfifo((f / "ebooks.xml").c_str(), 0600);
         },
         ""},
        {"a name that is no content identifier", [](const fs::path&) {}, "stray"},
    };
    for (const auto& c : cases) {
        DeleteRows();
        fs::path copy = BooksFolder() / (c.name.empty() ? result.contentId : c.name);
        // When the name differs, the app is copied under that name and the original removed, so
        // only the spoiled folder remains. When the name is the same, the spoil works on the app
        // in place.
        if (copy != good) fs::copy(good, copy, fs::copy_options::recursive);
        if (copy != good) fs::remove_all(good);
        c.spoil(copy);
        RecoveryReport report = Recover();
        EXPECT_TRUE(report.adopted.empty()) << c.what;
        // Exactly one folder, the spoiled one, is removed, and no row is added.
        EXPECT_EQ(report.removed.size(), 1u) << c.what;
        EXPECT_FALSE(fs::exists(copy)) << c.what;
        EXPECT_TRUE(Names(BooksFolder()).empty()) << c.what;
        EXPECT_TRUE(Rows().empty()) << c.what;
        // The next case starts from a complete app again.
        result = Lock(Request());
        ASSERT_EQ(result.status, 0) << result.error;
        good = result.appFolder;
        book = result.books[0].file;
    }
}

TEST_F(AppFolderRecoveryTest, LeftoversGoAndWhatIsNotOursStays) {
    LockResult result = Lock(Request());
    ASSERT_EQ(result.status, 0) << result.error;
    const fs::path app = result.appFolder;
    const std::string id = result.contentId;
    // Six leftovers follow: the hidden .lock- and .delete- folders, the archive and the partial
    // archive beside the app folder, and the partial archive and half-saved request inside it. The
    // zip inside the app is not among them and stays.
    WriteFile(BooksFolder() / (".lock-" + id + "-0a1b2c3d4e5f") / "ebooks.xml", "half");
    WriteFile(BooksFolder() / (".delete-" + id + "-0a1b2c3d4e5f") / "x.epub", "half");
    WriteFile(BooksFolder() / (id + ".zip"), "archive beside the folder");
    WriteFile(BooksFolder() / (id + ".zip.part"), "copy on its way");
    WriteFile(app / (id + ".zip.part"), "stale partial archive");
    WriteFile(app / "uploadRequest.xml.part-0a1b2c3d4e5f", "half-saved");
    WriteFile(app / (id + ".zip"), "the upload archive, reused by the next attempt");
    // A hidden name without our prefixes stays. So does a link named like a content id, which is
    // not followed, so the file behind it survives.
    WriteFile(BooksFolder() / ".hidden-by-someone" / "f", "not ours");
    WriteFile(dir_ / "linked" / "keep", "behind a link");
    fs::create_directory_symlink(dir_ / "linked", BooksFolder() / "u_9_linked0123456789abcdef0123456789a");

    RecoveryReport report = Recover();
    EXPECT_EQ(report.leftovers.size(), 6u);
    EXPECT_EQ(Names(BooksFolder()),
              (std::set<std::string>{id, ".hidden-by-someone", "u_9_linked0123456789abcdef0123456789a"}));
    EXPECT_EQ(Names(app).count(id + ".zip"), 1u);
    EXPECT_EQ(Names(app).count(id + ".zip.part"), 0u);
    EXPECT_EQ(Names(app).count("uploadRequest.xml.part-0a1b2c3d4e5f"), 0u);
    EXPECT_TRUE(fs::exists(dir_ / "linked" / "keep")) << "a link was followed";
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(AppFolderRecoveryTest, WithoutTheRowsOnlyLeftoversGo) {
    LockResult result = Lock(Request());
    ASSERT_EQ(result.status, 0) << result.error;
    WriteFile(BooksFolder() / ".lock-x-0a1b2c3d4e5f" / "f", "half");
    WriteFile(BooksFolder() / "stray" / "f", "would go with rows to judge by");
    // With a null store there are no rows to judge by. Only the hidden lock folder goes, stray
    // stays, and storeRead reports false.
    RecoveryReport report = AppFolderRecovery(BooksFolder()).Run(nullptr);
    EXPECT_FALSE(report.storeRead);
    EXPECT_EQ(Names(BooksFolder()), (std::set<std::string>{result.contentId, "stray"}));
}

TEST_F(AppFolderRecoveryTest, ARowWhoseFolderIsGoneIsForgotten) {
    LockResult kept = Lock(Request());
    LockResult gone = Lock(Request());
    ASSERT_EQ(kept.status, 0);
    ASSERT_EQ(gone.status, 0);
    // Removing the folder leaves a row without a folder. Recovery drops that row and lists its id
    // as forgotten.
    fs::remove_all(gone.appFolder);
    RecoveryReport report = Recover();
    EXPECT_EQ(report.forgotten, std::vector<std::string>{gone.contentId});
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][kAppContentId], kept.contentId);
}

// Another program of ours holding the data root: the start repairs nothing.
TEST_F(AppFolderRecoveryTest, TheRepairRunsOnlyWhenNoOtherProgramHoldsTheDataRoot) {
    WriteFile(BooksFolder() / ".lock-x-0a1b2c3d4e5f" / "f", "another program's lock in progress");
    // Another program is imitated by an open-file-description read lock on books.lock. Such locks
    // conflict between separate open file descriptions even within one process, so RunAtStart,
    // opening the file itself, finds it held.
    int fd = open((Root() / "books.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The zeroed struct leaves l_start and l_len at 0, which locks from offset 0 to the end of the
    // file.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    // While the lock is held the leftover stays; once close releases the lock, the next start
    // clears it.
    AppFolderRecovery::RunAtStart(true);
    EXPECT_TRUE(fs::exists(BooksFolder() / ".lock-x-0a1b2c3d4e5f"));
    close(fd);
    AppFolderRecovery::RunAtStart(true);
    EXPECT_FALSE(fs::exists(BooksFolder() / ".lock-x-0a1b2c3d4e5f"));
}

TEST_F(AppFolderRecoveryTest, DiscardingRenamesTheFolderAwayAndTouchesOnlyTheBooksFolder) {
    LockResult result = Lock(Request());
    ASSERT_EQ(result.status, 0);
    WriteFile(dir_ / "elsewhere" / "u_9_0123456789abcdef0123456789ABCDEF" / "f", "not in the books folder");
    // A folder outside the books folder is refused and kept, even though its name is shaped like a
    // content id.
    EXPECT_FALSE(AppFolderRecovery::DiscardAppFolder(dir_ / "elsewhere" / "u_9_0123456789abcdef0123456789ABCDEF"));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "u_9_0123456789abcdef0123456789ABCDEF" / "f"));
    // A path that resolves to the books folder itself through .. is refused.
    EXPECT_FALSE(AppFolderRecovery::DiscardAppFolder(BooksFolder() / ".." / "books"));
    EXPECT_TRUE(fs::exists(BooksFolder()));

    // As the row records it, with its trailing separator.
    EXPECT_TRUE(AppFolderRecovery::DiscardAppFolder(result.appFolder.string() + "/"));
    EXPECT_TRUE(Names(BooksFolder()).empty());
    EXPECT_TRUE(AppFolderRecovery::DiscardAppFolder(result.appFolder)) << "a folder already gone counts as removed";

    LockResult later = Lock(Request());
    ASSERT_EQ(later.status, 0);
    EXPECT_TRUE(AppFolderRecovery::DiscardAppFolder(later.appFolder, true));
    // At once the app is gone from its place; the hidden copy goes on a thread of its own.
    EXPECT_FALSE(fs::exists(later.appFolder));
    // Waits for the background removal, so the emptiness check does not race it.
    WaitForBackgroundRemovals();
    EXPECT_TRUE(Names(BooksFolder()).empty());
}

}  // namespace
