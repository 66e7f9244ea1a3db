/*
 * Exercises the task that locks a list of unpacked books into one app. Each test builds EPUB
 * folders and a LockRequest, then runs CThreadLockBookList until its WM_LOCK_DONE message stops
 * the message loop. It then inspects the app folder under the books folder, the row in the local
 * store, the encrypted manifest and the encrypted chapters inside each repacked book. Failure,
 * stop and cancel cases check that nothing of the app remains and that the unpacked folders are
 * gone unless the request keeps them. The fixture points XDG_DATA_HOME into its own temporary
 * folder and resets the settings before and after each test.
 */
#include "book/CThreadLockBookList.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <tinyxml.h>

// Defined before sqlite3.h so the header also declares its keyed-database functions.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "CryptoCheck.h"
#include "LockChecks.h"
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "book/RepackFolder.h"
#include "platform/DiskSpace.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "store/LocalDatabase.h"
#include "support/TempDir.h"
#include "support/ZipWriter.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::FilesNamed;
using vell::test::ScopedEnv;
using vell::test::StopRequestGuard;
using vell::test::TempDir;
using vell::test::WithoutTimes;
using vell::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Counts completion messages and stops the loop at the first.
class Owner : public MessageTarget {
public:
    // Number of completion messages received; Run expects exactly one.
    int done = 0;
    // The completion message's wParam is the task pointer, and its lParam is the progress-window
    // pointer given to the constructor; Run compares both.
    WPARAM task = 0;
    LPARAM progress = 0;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_LOCK_DONE) {
            ++done;
            task = wParam;
            progress = lParam;
            // Ends RunMessageLoop so that Run can collect the result.
            PostQuitMessage(0);
        }
        return 0;
    }
};

// Returns an empty set for a missing folder, since directory_iterator would throw on it.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Turns pairs of hex digits into bytes, so "0a1b" gives {0x0a, 0x1b} and a 32-digit key gives 16
// bytes. A trailing odd digit is dropped.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class LockTaskTest : public ::testing::Test {
protected:
    // dir_ is declared before data_, so it already exists when data_ points XDG_DATA_HOME at its
    // share folder. Resetting the settings makes the store use the default pass phrase.
    LockTaskTest() : data_("XDG_DATA_HOME", (dir_ / "share").string()) { SetCurrentSettings(Settings{}); }
    ~LockTaskTest() override { SetCurrentSettings(Settings{}); }

    // A book as the book information task leaves it: unpacked, with its record.
    void AddBook(LockRequest& request, const std::string& title, int chapters, int freeChapters,
                 const std::string& coverName = "cover.jpg") {
        // The folder name uses the number of books already added, so it must be worked out before
        // books.push_back. Each call adds to all four parallel vectors at the same index.
        fs::path folder = dir_ / ("unpack-" + std::to_string(request.books.size()));
        WriteFile(folder / "mimetype", "application/epub+zip");
        WriteFile(folder / "META-INF" / "container.xml",
                  "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                  "</rootfiles></container>");
        // Declares the cover through the cover-image manifest id.
        std::string manifest = "<item id=\"cover-image\" href=\"" + coverName + "\" media-type=\"image/jpeg\"/>";
        std::string spine;
        for (int i = 1; i <= chapters; ++i) {
            std::string id = "ch" + std::to_string(i);
            manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            spine += "<itemref idref=\"" + id + "\"/>";
            // Chapter text is the title plus the chapter number, so each decrypted chapter can be
            // told apart.
            WriteFile(folder / "OEBPS" / (id + ".xhtml"), title + " chapter " + std::to_string(i));
        }
        WriteFile(folder / "OEBPS" / "content.opf",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><package><manifest>" + manifest +
                      "</manifest><spine>" + spine + "</spine></package>");
        WriteFile(folder / "OEBPS" / coverName, "JPEG bytes of " + title);
        // The record names the cover by its path inside the folder and fixes the size at 4321,
        // which the manifest checks expect.
        request.books.push_back({(folder / "OEBPS" / coverName).string(), title, "作者", "4321", "关于 " + title});
        request.unpackFolders.push_back(folder.string());
        request.rootfilePaths.push_back("OEBPS/content.opf");
        request.freeChapters.push_back(freeChapters);
    }

    LockRequest Request() {
        LockRequest r;
        r.userId = "u42";
        r.name = "李白's 诗集";
        r.price = "3.50";
        r.presentationNum = "5";
        return r;
    }

    // Runs the task to its completion message; checks that exactly one arrives.
    LockResult Run(LockRequest request) {
        // A quit left by an earlier Run would otherwise end this loop at once.
        MessageQueue::ForThisThread()->ClearQuit();
        Owner owner;
        HWND h = RegisterWindowHandle(&owner);
        int progressWindow = 0;
        // The task is heap-allocated and deleted only after its result has been copied.
        auto* task = new CThreadLockBookList(h, std::move(request), &progressWindow);
        EXPECT_EQ(task->Start(), 0);
        RunMessageLoop();
        EXPECT_EQ(owner.task, reinterpret_cast<WPARAM>(task));
        EXPECT_EQ(owner.progress, reinterpret_cast<LPARAM>(&progressWindow));
        LockResult result = task->Result();
        delete task;
        MessageQueue::ForThisThread()->ClearQuit();
        MSG msg;
        while (MessageQueue::ForThisThread()->Peek(msg)) DispatchMessage(msg);
        EXPECT_EQ(owner.done, 1);
        // Unregistered only after draining, so late messages still find their target.
        UnregisterWindowHandle(h);
        return result;
    }

    // Opens the store through a connection of its own under the current settings.
    std::vector<DatabaseRow> StoredApps(const std::string& userId) {
        sqlite3* db = nullptr;
        OpenLocalDatabase(&db);
        std::vector<DatabaseRow> rows;
        ListApps(db, userId, rows);
        CloseLocalDatabase(db);
        return rows;
    }

    fs::path BooksFolder() const { return dir_ / "share" / "vellstream" / "books"; }

    TempDir dir_;
    ScopedEnv data_;
};

// Makes the store under another pass phrase, so the lock's last step (recording the app) fails.
void KeyTheStoreOtherwise() {
    Settings other;
    other.databasePassphrase = "someone else's";
    SetCurrentSettings(other);
    sqlite3* db = nullptr;
    OpenLocalDatabase(&db);
    // Creating the table leaves a store under the other pass phrase; the task, run with the
    // default settings restored below, cannot record into it.
    CreateAppTable(db);
    CloseLocalDatabase(db);
    SetCurrentSettings(Settings{});
}

}  // namespace

// Two books, the second with five chapters of which three are free and with a .jpeg cover, plus a
// chosen picture in the temp folder.
TEST_F(LockTaskTest, TwoBooksMakeACompleteRecordedApp) {
    LockRequest request = Request();
    AddBook(request, "First & <One>", 4, 0);
    AddBook(request, "第二本", 5, 3, "cover.jpeg");
    WriteFile(dir_ / "tmp" / "{PIC}.png", "png bytes");
    request.picturePath = (dir_ / "tmp" / "{PIC}.png").string();
    auto unpackFolders = request.unpackFolders;

    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.appFolder, BooksFolder() / result.contentId);
    ASSERT_EQ(result.books.size(), 2u);
    EXPECT_NE(result.books[0].file, result.books[1].file);
    // A cover copy is named by the first 38 characters of the book's file name, the length of a
    // braced GUID, followed by the cover's extension.
    EXPECT_EQ(result.books[1].picture, result.books[1].file.substr(0, 38) + ".jpeg");
    EXPECT_EQ(result.books[1].freeChapters, 3);
    EXPECT_EQ(result.pictureName, "{PIC}.png");

    // The folder holds exactly the books, their covers, the picture and the manifest.
    std::set<std::string> expected = {result.books[0].file, result.books[0].picture, result.books[1].file,
                                      result.books[1].picture, "{PIC}.png", "ebooks.xml"};
    EXPECT_EQ(Names(result.appFolder), expected);
    EXPECT_EQ(ReadFile(result.appFolder / result.books[1].picture), "JPEG bytes of 第二本");
    // Without keepUnpackFolders, the unpacked copies are removed after a successful lock.
    for (const auto& folder : unpackFolders) EXPECT_FALSE(fs::exists(folder)) << folder;

    // The store row, read back through its own connection.
    auto rows = StoredApps("u42");
    ASSERT_EQ(rows.size(), 1u);
    const DatabaseRow& row = rows[0];
    EXPECT_EQ(row[kAppContentId], result.contentId);
    EXPECT_EQ(row[kAppName], "李白's 诗集");
    EXPECT_EQ(row[kAppPrice], "3.50");
    EXPECT_EQ(row[kAppPresentationNum], "5");
    EXPECT_EQ(row[kAppPicture], (result.appFolder / "{PIC}.png").string());
    // The path column ends with a separator.
    EXPECT_EQ(row[kAppPath], result.appFolder.string() + "/");
    // 32 hex digits, that is, a 16-byte AES key.
    ASSERT_EQ(row[kAppContentKey].size(), 32u);
    auto key = FromHex(row[kAppContentKey]);

    // The manifest opens with the identifier's key and names the same key and books.
    std::string manifestBytes = ReadFile(result.appFolder / "ebooks.xml");
    // The manifest opens with a key derived from the content id, not with the content key it
    // names.
    auto textKey = vell::test::Md5OfSha1(result.contentId);
    auto manifest = vell::test::DecryptProtectedFile(textKey.data(), manifestBytes);
    ASSERT_TRUE(manifest);
    TiXmlDocument doc;
    doc.Parse(manifest->c_str());
    TiXmlHandle content = TiXmlHandle(&doc).FirstChildElement("Content");
    EXPECT_STREQ(content.FirstChildElement("ContentKey").ToElement()->GetText(), row[kAppContentKey].c_str());
    EXPECT_STREQ(content.FirstChildElement("Picture").ToElement()->GetText(), "{PIC}.png");
    int order = 0;
    for (TiXmlElement* book = content.FirstChildElement("eBooks").FirstChildElement("book").ToElement(); book;
         book = book->NextSiblingElement("book"), ++order) {
        const auto& locked = result.books[static_cast<std::size_t>(order)];
        EXPECT_STREQ(book->Attribute("order"), std::to_string(order).c_str());
        EXPECT_STREQ(book->FirstChildElement("path")->GetText(), locked.file.c_str());
        EXPECT_STREQ(book->FirstChildElement("picture")->GetText(), locked.picture.c_str());
        EXPECT_STREQ(book->FirstChildElement("name")->GetText(), locked.title.c_str());
        EXPECT_STREQ(book->FirstChildElement("size")->GetText(), "4321");
    }
    // Exactly two book elements, in order.
    EXPECT_EQ(order, 2);

    // Both books: same identifier, key and IV (the manifest's); encrypted past the free chapters.
    std::string iv = manifestBytes.substr(0, 16);
    const int chapters[] = {4, 5};
    const std::string titles[] = {"First & <One>", "第二本"};
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        auto zip = vell::test::ReadZipContents(result.appFolder / result.books[static_cast<std::size_t>(b)].file);
        std::string rights = zip["META-INF/rights.xml"];
        for (int i = 1; i <= chapters[b]; ++i) {
            std::string plain = titles[b] + " chapter " + std::to_string(i);
            std::string stored = zip["OEBPS/ch" + std::to_string(i) + ".xhtml"];
            // Book 0 has no free chapters, so all of its chapters are encrypted. Book 1 has three,
            // so only chapters 4 and 5 are. rights.xml lists each chapter with that flag.
            bool encrypted = i > (b == 0 ? 0 : 3);
            std::string line = "<file contentId=\"" + result.contentId + "\" ciphertext=\"" + (encrypted ? "1" : "0") +
                               "\">OEBPS/ch" + std::to_string(i) + ".xhtml</file>";
            EXPECT_NE(rights.find(line), std::string::npos) << line;
            if (encrypted) {
                EXPECT_EQ(stored.substr(0, 16), iv);
                EXPECT_EQ(vell::test::DecryptProtectedFile(key.data(), stored), plain);
            } else {
                EXPECT_EQ(stored, plain);
            }
        }
    }
}

TEST_F(LockTaskTest, NoPictureChosenUsesTheDefaultPicture) {
    LockRequest request = Request();
    AddBook(request, "Only", 1, 0);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.pictureName, "DefaultImg.png");
    // With no picturePath, the resource bk.png is copied in as DefaultImg.png and recorded under
    // that name.
    EXPECT_EQ(ReadFile(result.appFolder / "DefaultImg.png"), ReadFile(ResourceFolder() / "Resource" / "bk.png"));
    auto rows = StoredApps("u42");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][kAppPicture], (result.appFolder / "DefaultImg.png").string());
}

// However the lock fails, nothing is left: no app folder, no row, no unpacked book.
TEST_F(LockTaskTest, FailedLockLeavesNothingAndSaysWhy) {
    // Each case breaks one thing before the run; kind and book say which step failed. book is a
    // 0-based index, while the message counts books from 1.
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
             // A plain file at the books folder's path makes creating that folder fail.
             WriteFile(fs::path(std::getenv("XDG_DATA_HOME")) / "vellstream" / "books", "in the way");
         },
         "the books folder could not be created", LockFailure::BooksFolder, -1},
        {"two books given one unpacked copy",
         [](LockTaskTest&, LockRequest& r) { r.unpackFolders[1] = r.unpackFolders[0]; },
         "its unpacked copy is that of an earlier book", LockFailure::SharedUnpackFolder, 1},
        {"no room on the disk",
         [](LockTaskTest&, LockRequest&) {
             // A test probe whose reported space makes the lock refuse for lack of room.
             DiskSpace::SetProbeForTests([](const fs::path&) { return DiskSpace{1ull << 30, 4096}; });
         },
         "not enough disk space", LockFailure::DiskFull, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, since every run removes the unpacked books.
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
        // Reset right after the run, so later cases and tests probe the real disk.
        DiskSpace::SetProbeForTests({});
        EXPECT_NE(result.error.find(c.reasonPart), std::string::npos) << result.error;
        EXPECT_EQ(result.failure, c.kind);
        EXPECT_EQ(result.failedBook, c.book);
        // Whether the books folder exists at all depends on the step that failed.
        if (fs::is_directory(BooksFolder())) EXPECT_TRUE(Names(BooksFolder()).empty());
        EXPECT_TRUE(result.books.empty());
        EXPECT_TRUE(StoredApps(userId).empty());
        for (const auto& folder : unpackFolders) EXPECT_FALSE(fs::exists(folder)) << folder;
        // A user id containing .. must not produce a folder outside the books folder.
        EXPECT_FALSE(fs::exists(dir_ / "escape"));
    }
}

// The details window keeps its books until it closes, so its lock protects copies: each
// unpack folder stays byte for byte as it was, whether the lock fails or succeeds, no copy is
// left behind, and the same folders lock again.
TEST_F(LockTaskTest, KeepingTheUnpackFoldersLocksCopiesAndTheFoldersLockAgain) {
    // Maps each regular file's relative path to its bytes, so that folders can be compared
    // exactly.
    auto filesBelow = [](const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
        return files;
    };
    LockRequest request = Request();
    // The lock must work on copies and leave these folders as they were.
    request.keepUnpackFolders = true;
    AddBook(request, "One", 3, 1);
    AddBook(request, "Two", 2, 0, "cover.jpeg");
    std::vector<std::map<std::string, std::string>> before;
    for (const auto& folder : request.unpackFolders) before.push_back(filesBelow(folder));
    auto unchanged = [&] {
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(filesBelow(request.unpackFolders[i]), before[i]) << i;
        // Copies are made under the data folder's tmp and must be gone after every run.
        EXPECT_TRUE(Names(dir_ / "share" / "vellstream" / "tmp").empty()) << "no copy stays behind";
    };

    // Fails at the last step, after both books were protected: the store is keyed otherwise.
    KeyTheStoreOtherwise();
    LockResult failed = Run(request);
    EXPECT_EQ(failed.status, -1);
    EXPECT_TRUE(Names(BooksFolder()).empty());
    unchanged();
    // Removes the store keyed under the other phrase so that the following runs do not meet it.
    fs::remove(dir_ / "share" / "vellstream" / "data" / "temp.db");

    std::vector<LockResult> locked;
    // Two successful runs from the same unchanged folders.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        locked.push_back(Run(request));
        ASSERT_EQ(locked.back().status, 0) << locked.back().error;
        unchanged();
    }
    // Each lock makes a new app with its own content id.
    EXPECT_NE(locked[0].contentId, locked[1].contentId);
    auto rows = StoredApps("u42");
    ASSERT_EQ(rows.size(), 2u);
    // Each app's books open with its own key past the free chapters.
    for (std::size_t app = 0; app < 2; ++app) {
        SCOPED_TRACE(app);
        const LockResult& result = locked[app];
        // Row order is not relied on; the key comes from the row holding this app's content id.
        auto key = FromHex(rows[app][kAppContentId] == result.contentId ? rows[app][kAppContentKey]
                                                                         : rows[1 - app][kAppContentKey]);
        ASSERT_EQ(result.books.size(), 2u);
        auto one = vell::test::ReadZipContents(result.appFolder / result.books[0].file);
        auto two = vell::test::ReadZipContents(result.appFolder / result.books[1].file);
        // Book One has one free chapter, and book Two has none.
        EXPECT_EQ(one["OEBPS/ch1.xhtml"], "One chapter 1");
        EXPECT_EQ(vell::test::DecryptProtectedFile(key.data(), one["OEBPS/ch3.xhtml"]), "One chapter 3");
        EXPECT_EQ(vell::test::DecryptProtectedFile(key.data(), two["OEBPS/ch1.xhtml"]), "Two chapter 1");
        EXPECT_NE(two["META-INF/rights.xml"].find(result.contentId), std::string::npos);
    }
}

// The lock moves a package path given whole along to its copy of the book.
TEST_F(LockTaskTest, KeepingTheUnpackFoldersTakesAPackagePathGivenWhole) {
    LockRequest request = Request();
    request.keepUnpackFolders = true;
    AddBook(request, "Whole", 2, 0);
    // The package path is absolute and lies inside the kept folder. The lock must read the package
    // from its copy and leave the original untouched.
    request.rootfilePaths[0] = (fs::path(request.unpackFolders[0]) / "OEBPS" / "content.opf").string();
    std::string package = ReadFile(request.rootfilePaths[0]);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(ReadFile(request.rootfilePaths[0]), package);
    EXPECT_EQ(ReadFile(fs::path(request.unpackFolders[0]) / "OEBPS" / "ch1.xhtml"), "Whole chapter 1");
}

TEST_F(LockTaskTest, FreeCountBeyondTheChaptersLeavesEveryChapterFree) {
    LockRequest request = Request();
    // Ten free chapters for a two-chapter book, so nothing is encrypted and no rights entry is
    // flagged.
    AddBook(request, "Short", 2, 10);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    auto zip = vell::test::ReadZipContents(result.appFolder / result.books[0].file);
    EXPECT_EQ(zip["OEBPS/ch1.xhtml"], "Short chapter 1");
    EXPECT_EQ(zip["OEBPS/ch2.xhtml"], "Short chapter 2");
    EXPECT_EQ(zip["META-INF/rights.xml"].find("ciphertext=\"1\""), std::string::npos);
}


// A cover's copy is named by the book's GUID, a dot and the part of the cover's file name
// after its last dot: the dot stays when the name has none, and a folder's dot is not taken.
TEST_F(LockTaskTest, CoverCopyIsNamedByGuidDotAndExtension) {
    struct Case {
        const char* cover;
        const char* suffix;
    };
    // With no dot, a bare dot is kept. The dot in images.d is not taken, and only the suffix after
    // the last dot counts. A trailing dot gives a bare dot.
    const Case cases[] = {
        {"cover.jpeg", ".jpeg"}, {"cover", "."}, {"images.d/cover", "."}, {"cover.tar.png", ".png"}, {"cover.", "."},
    };
    LockRequest request = Request();
    // Each title equals its cover name, so each copy's bytes show which book it came from.
    for (const auto& c : cases) AddBook(request, c.cover, 1, 0, c.cover);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    ASSERT_EQ(result.books.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].cover);
        const LockedBook& book = result.books[i];
        EXPECT_EQ(book.picture, book.file.substr(0, 38) + cases[i].suffix);
        EXPECT_EQ(ReadFile(result.appFolder / book.picture), std::string("JPEG bytes of ") + cases[i].cover);
    }
}

// Books locked on several threads at once come out byte for byte as the same books locked one
// after the other with the app's key, IV and identifier, each under its own name, in order.
TEST_F(LockTaskTest, BooksLockedAtOnceEqualBooksLockedOneByOne) {
    // One, three and eight workers must all give the same bytes.
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " at once");
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        LockRequest request = Request();
        request.workers = workers;
        const int chapters[] = {3, 6, 2, 5, 4};
        const int free[] = {0, 2, 1, 0, 9};
        for (int b = 0; b < 5; ++b) AddBook(request, "Book " + std::to_string(b), chapters[b], free[b]);
        // Chapters of several pieces, some free and deflated, some encrypted and stored.
        WriteFile(fs::path(request.unpackFolders[1]) / "OEBPS" / "ch1.xhtml", std::string(3 << 20, 'q') + "end");
        WriteFile(fs::path(request.unpackFolders[3]) / "OEBPS" / "ch4.xhtml", std::string(5 << 20, 'r') + "end");
        // Copies are taken before the lock, which removes the unpacked folders.
        for (int b = 0; b < 5; ++b)
            fs::copy(request.unpackFolders[b], dir_ / ("pristine-" + std::to_string(b)), fs::copy_options::recursive);

        LockResult result = Run(request);
        ASSERT_EQ(result.status, 0) << result.error;
        ASSERT_EQ(result.books.size(), 5u);
        std::string key;
        for (const auto& row : StoredApps("u42"))
            if (row[kAppContentId] == result.contentId) key = row[kAppContentKey];
        ASSERT_EQ(key.size(), 32u);
        auto keyBytes = FromHex(key);
        // The app's IV is the manifest's first 16 bytes.
        std::string iv = ReadFile(result.appFolder / "ebooks.xml").substr(0, 16);
        AesKey aesKey;
        AesIv aesIv;
        std::copy(keyBytes.begin(), keyBytes.end(), aesKey.begin());
        std::copy(iv.begin(), iv.end(), aesIv.begin());

        for (int b = 0; b < 5; ++b) {
            SCOPED_TRACE(b);
            const LockedBook& locked = result.books[static_cast<std::size_t>(b)];
            EXPECT_EQ(locked.title, "Book " + std::to_string(b));
            EXPECT_EQ(locked.freeChapters, free[b]);
            fs::path one = dir_ / ("pristine-" + std::to_string(b));
            // Protecting a pristine copy and repacking it alone, with the app's key, IV and
            // content id, gives the reference for this book.
            ASSERT_EQ(ProtectBook("OEBPS/content.opf", one, aesKey, aesIv, free[b], result.contentId), 0);
            ASSERT_EQ(RepackFolder(dir_ / ("one-by-one-" + std::to_string(b) + ".epub"), one), 0);
            // Timestamps are stripped, since the two archives are written at different times.
            EXPECT_TRUE(WithoutTimes(ReadFile(result.appFolder / locked.file)) ==
                        WithoutTimes(ReadFile(dir_ / ("one-by-one-" + std::to_string(b) + ".epub"))))
                << "book " << b << " differs from its lock on its own";
            EXPECT_EQ(ReadFile(result.appFolder / locked.picture), "JPEG bytes of Book " + std::to_string(b));
        }
    }
}

// When some of several books fail, the first of them in the app's order is reported, once,
// whichever thread met its failure first; nothing of the app is left.
TEST_F(LockTaskTest, FailureAmongBooksLockedAtOnceIsReportedOnceAndLeavesNothing) {
    struct Case {
        std::vector<int> failing;  // books whose second chapter is missing
        const char* reported;
    };
    // The first failing book in app order is reported. When books 1 and 3 fail, book 1 is
    // reported, numbered 2 in the message.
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

        // Output is captured to check that the failure line goes to stderr exactly once and never
        // to stdout.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LockResult result = Run(request);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(result.status, -1);
        // An rfind at 0 tests that the error begins with the expected text.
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
        // No .part files remain anywhere under the test folder.
        EXPECT_TRUE(FilesNamed(dir_.path(), ".part").empty());
    }
}

// A stop (Ctrl-C) or a cancel, between chapters or inside a large one, ends the lock as a
// failure that says so: the half-made app folder, its row and the unpacked books are gone.
TEST_F(LockTaskTest, StopMidLockRemovesTheAppFolder) {
    // Clears the program's stop request when the test ends, however it ends.
    StopRequestGuard guard;
    struct Case {
        const char* what;
        bool programStop;  // the program's stop request, rather than the request's cancel
        int at;            // the question from which on the answer is "stop"
    };
    // at counts cancel questions from all workers. Small values fall before or between chapters,
    // and larger ones fall inside the 16 MiB chapter or during packing.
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
        // A 16 MiB chapter, so that questions are also asked while it is inside.
        WriteFile(fs::path(request.unpackFolders[0]) / "OEBPS" / "ch3.xhtml", std::string(16 << 20, 's'));
        auto unpackFolders = request.unpackFolders;
        // Shared and atomic because each copy of the callback updates it, possibly from the task's
        // threads.
        auto questions = std::make_shared<std::atomic<int>>(0);
        // Answers false until question at. From then on it either raises the program's stop and
        // answers false, or answers true as a cancel, so both paths are tried.
        request.cancel = [questions, c] {
            if (++*questions < c.at) return false;
            if (c.programStop) RequestStop();
            return !c.programStop;
        };
        LockResult result = Run(request);
        // Cleared at once so the next case does not start stopped.
        ClearStopRequest();
        EXPECT_EQ(result.status, -1);
        EXPECT_EQ(result.error, "locking was stopped before it was complete");
        EXPECT_EQ(result.failure, LockFailure::Stopped);
        // The lock must have kept asking at least until the stop came.
        EXPECT_GE(questions->load(), c.at) << "the lock ended before the stop came";
        EXPECT_TRUE(Names(BooksFolder()).empty());
        EXPECT_TRUE(StoredApps("u42").empty());
        for (const auto& folder : unpackFolders) EXPECT_FALSE(fs::exists(folder)) << folder;
        EXPECT_TRUE(FilesNamed(dir_.path(), ".part").empty());
    }
}

// A chapter of 200 MB (sparse on disk) locks like any other; the pieces it passes through in
// are bounded by design (see the streaming tests), so this checks the bytes that come out.
TEST_F(LockTaskTest, ChapterOf200MegabytesLocks) {
    LockRequest request = Request();
    AddBook(request, "Huge", 3, 1);
    const fs::path chapter = fs::path(request.unpackFolders[0]) / "OEBPS" / "ch2.xhtml";
    const std::string head = ReadFile(chapter);
    const std::uint64_t size = 200ull << 20;
    // Extends the chapter with zero bytes after its first line.
    fs::resize_file(chapter, size);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    std::string key;
    for (const auto& row : StoredApps("u42"))
        if (row[kAppContentId] == result.contentId) key = row[kAppContentKey];
    auto keyBytes = FromHex(key);
    ASSERT_EQ(keyBytes.size(), 16u);

    unzFile uf = unzOpen64((result.appFolder / result.books[0].file).c_str());
    ASSERT_NE(uf, nullptr);
    ASSERT_EQ(unzLocateFile(uf, "OEBPS/ch2.xhtml", 1), UNZ_OK);
    unz_file_info64 info{};
    ASSERT_EQ(unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    // 16 bytes of IV plus the 200 MiB padded to whole blocks.
    EXPECT_EQ(info.uncompressed_size, 16 + PaddedLength(size));
    EXPECT_EQ(info.compression_method, 0u) << "ciphertext is stored";
    ASSERT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
    // Reads 1 MiB at a time; the plain buffer leaves room beyond that for the extra block a
    // decrypt update may return.
    std::vector<unsigned char> cipher(1 << 20), plain((1 << 20) + 32);
    unsigned char iv[16];
    // The entry's first 16 bytes are the IV for the rest of it.
    ASSERT_EQ(unzReadCurrentFile(uf, iv, 16), 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keyBytes.data(), iv);
    // The chapter is its first line and then zeros.
    std::uint64_t at = 0, wrong = 0;
    const std::vector<unsigned char> zeros(plain.size(), 0);
    // Compares the next n decrypted bytes with the chapter. Bytes within the first line are
    // compared one by one, and the rest against zeros. wrong grows by one per mismatched line byte
    // and by one per chunk whose tail is not all zero.
    auto check = [&](int n) {
        std::size_t i = 0;
        for (; i < static_cast<std::size_t>(n) && at < head.size(); ++i, ++at)
            wrong += plain[i] != static_cast<unsigned char>(head[at]);
        wrong += std::memcmp(plain.data() + i, zeros.data(), static_cast<std::size_t>(n) - i) != 0;
        at += static_cast<std::size_t>(n) - i;
    };
    int got;
    while ((got = unzReadCurrentFile(uf, cipher.data(), static_cast<unsigned>(cipher.size()))) > 0) {
        int n = 0;
        ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), got), 1);
        check(n);
    }
    // Zero marks the end of the entry; a negative value would be a read error.
    EXPECT_EQ(got, 0);
    int n = 0;
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain.data(), &n), 1);
    check(n);
    EVP_CIPHER_CTX_free(ctx);
    // Closing after a full read checks the CRC of the stored bytes.
    EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK) << "CRC";
    unzClose(uf);
    // The decrypted bytes together make up exactly the chapter's length.
    EXPECT_EQ(at, size);
    EXPECT_EQ(wrong, 0u);
}
