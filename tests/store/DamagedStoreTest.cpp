// A store that cannot be read is told apart from a new one, and is moved aside only on request.
#include <sys/stat.h>

#include <gtest/gtest.h>

// Defined before including sqlite3.h so the header declares the codec functions for keyed
// databases.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <regex>

#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "store/LocalDatabase.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::ScopedEnv;
using vell::test::TempDir;
using vell::test::WriteFile;
namespace fs = std::filesystem;

namespace {

class DamagedStoreTest : public ::testing::Test {
public:  // the cases of a table make their files through these
    // XDG_DATA_HOME points at the temporary folder, so the store lands under dir_/vellstream.
    // Settings are reset in both constructor and destructor, so a case that changes the pass
    // phrase cannot leak into the next one.
    DamagedStoreTest() : env_("XDG_DATA_HOME", dir_.path().string()) { SetCurrentSettings(Settings{}); }
    ~DamagedStoreTest() override { SetCurrentSettings(Settings{}); }

    // The tests expect CheckLocalDatabase to report this file (checked against check.file), so
    // these paths must match where the store keeps its data.
    fs::path Data() const { return dir_.path() / "vellstream" / "data"; }
    fs::path DbFile() const { return Data() / "temp.db"; }
    fs::path Books() const { return dir_.path() / "vellstream" / "books"; }

    // A store with an account and enough apps to fill several pages.
    void MakeStore() {
        sqlite3* db = nullptr;
        // ASSERT inside this void helper returns only from MakeStore, not from the calling test;
        // the check that follows then fails the case.
        ASSERT_EQ(OpenLocalDatabase(&db), 0);
        CreateUserTable(db);
        CreateAppTable(db);
        AddUser(db, "a@b.cn", "pw", "1", "0", "1");
        // Sixty rows with 200-character names; each content id differs by its index, from "u_0" to
        // "u_59", and every row belongs to user "u".
        for (int i = 0; i < 60; ++i)
            AddApp(db, AppRow{"u_" + std::to_string(i), std::string(200, 'n'), "1.00", "0", "/p", "/f/", "k", "u"});
        CloseLocalDatabase(db);
    }
    // A folder named like an app id and holding ebooks.xml is what makes an empty store count as
    // damaged; a folder whose name starts with a dot does not (see the hidden-folder case).
    void AddAppFolder() { WriteFile(Books() / "u_0123456789abcdef0123456789abcdef" / "ebooks.xml", "x"); }

    // dir_ is declared before env_, so it is constructed first and its path exists when env_ is
    // built from it.
    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(DamagedStoreTest, TellsADamagedStoreFromANewOne) {
    struct Case {
        const char* what;
        std::function<void(DamagedStoreTest&)> make;
        bool damaged;
        const char* why;  // a part of the reason
    };
    // An empty file alone counts as a new store, but an empty file beside app folders counts as
    // damaged. An empty why matches any reason, since find("") returns 0.
    const std::vector<Case> cases = {
        {"no file (a first start)", [](DamagedStoreTest&) {}, false, ""},
        {"a good store",
         [](DamagedStoreTest& t) {
             t.MakeStore();
             t.AddAppFolder();
         },
         false, ""},
        {"0 bytes, no apps", [](DamagedStoreTest& t) { WriteFile(t.DbFile(), ""); }, false, ""},
        {"0 bytes beside apps",
         [](DamagedStoreTest& t) {
             WriteFile(t.DbFile(), "");
             t.AddAppFolder();
         },
         true, "is empty, but the books folder holds apps"},
        {"0 bytes beside a hidden folder only",
         [](DamagedStoreTest& t) {
             WriteFile(t.DbFile(), "");
             WriteFile(t.Books() / ".lock-u_1-0a1b2c3d4e5f" / "f", "");
         },
         false, ""},
        {"random bytes",
         [](DamagedStoreTest& t) {
             std::string noise(8192, '\0');
             // A fixed byte pattern rather than a random generator, so every run writes the same
             // 8192 bytes.
             for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
             WriteFile(t.DbFile(), noise);
         },
         true, "cannot be read with the key"},
        {"truncated",
         [](DamagedStoreTest& t) {
             t.MakeStore();
             // Halving the size of a store of 60 rows cuts away real content, not just free space.
             fs::resize_file(t.DbFile(), fs::file_size(t.DbFile()) / 2);
         },
         true, ""},
        {"truncated to less than a page",
         [](DamagedStoreTest& t) {
             t.MakeStore();
             // Cut to 1000 bytes, less than one page of the store.
             fs::resize_file(t.DbFile(), 1000);
         },
         true, ""},
        {"a folder", [](DamagedStoreTest& t) { fs::create_directories(t.DbFile()); }, true, "not a regular file"},
        {"another pass phrase",
         [](DamagedStoreTest& t) {
             // The store is written under another pass phrase, then the settings go back to the
             // default, so the check reads it with the wrong key.
             Settings other;
             other.databasePassphrase = "another";
             SetCurrentSettings(other);
             t.MakeStore();
             // Without this reset the check would use the same pass phrase as the writer and find
             // nothing wrong.
             SetCurrentSettings(Settings{});
         },
         true, "cannot be read with the key"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty data folder, so files made by the previous case cannot
        // affect it.
        fs::remove_all(dir_.path() / "vellstream");
        fs::create_directories(Data());
        c.make(*this);
        // The file's existence and bytes are noted before the check so the lines below can prove
        // the check only reads.
        const bool existed = fs::is_regular_file(DbFile());
        const std::string before = existed ? ReadFile(DbFile()) : "";
        StoreCheck check = CheckLocalDatabase();
        EXPECT_EQ(check.damaged, c.damaged) << c.what << ": " << check.reason;
        EXPECT_NE(check.reason.find(c.why), std::string::npos) << c.what << ": " << check.reason;
        EXPECT_EQ(check.file, DbFile()) << c.what;
        // Looking changes nothing and makes nothing.
        EXPECT_EQ(fs::is_regular_file(DbFile()), existed) << c.what;
        if (existed) {
            EXPECT_EQ(ReadFile(DbFile()), before) << c.what;
        }
    }
}

TEST_F(DamagedStoreTest, AStoreAnotherProgramIsWritingIsNotDamaged) {
    MakeStore();
    sqlite3* writer = nullptr;
    ASSERT_EQ(OpenLocalDatabase(&writer), 0);
    // The exclusive transaction holds the lock and keeps an uncommitted delete open while the
    // check runs.
    ASSERT_EQ(ExecuteStatement(writer, "BEGIN EXCLUSIVE"), 0);
    ASSERT_EQ(ExecuteStatement(writer, "delete from vellstream"), 0);
    // Under the default settings this is the key OpenLocalDatabase used for the writer, so any
    // failure comes from the lock and not from the key.
    DatabaseKey key = DeriveDatabaseKey(Settings{}.databasePassphrase);
    // The check waits a while for the writer and then takes the store as usable.
    StoreCheck check = CheckDatabaseFile(DbFile(), key, true);
    EXPECT_FALSE(check.damaged) << check.reason;
    // Rolling back keeps the 60 rows; the store is then closed so the fixture can remove the
    // folder.
    ExecuteStatement(writer, "ROLLBACK");
    CloseLocalDatabase(writer);
}

TEST_F(DamagedStoreTest, MovingAsideKeepsTheFileAndItsJournalAndANewStoreStarts) {
    // 4096 bytes of 'x' stand in for a file that is not a database; the move is asked for
    // directly, so nothing checks the contents first.
    WriteFile(DbFile(), std::string(4096, 'x'));
    WriteFile(Data() / "temp.db-journal", "journal of the damaged file");
    std::string error;
    fs::path aside = MoveDamagedDatabaseAside(&error);
    ASSERT_FALSE(aside.empty()) << error;
    EXPECT_EQ(aside.parent_path(), Data());
    // The moved name is temp.db.damaged- followed by an 8-digit and a 6-digit run of digits in the
    // form of a timestamp.
    EXPECT_TRUE(std::regex_match(aside.filename().string(), std::regex(R"(temp\.db\.damaged-20\d{6}-\d{6})"))) << aside;
    EXPECT_EQ(ReadFile(aside), std::string(4096, 'x'));
    // The journal follows its database: the new name with "-journal" appended.
    EXPECT_EQ(ReadFile(aside.string() + "-journal"), "journal of the damaged file");
    EXPECT_FALSE(fs::exists(DbFile()));
    EXPECT_FALSE(fs::exists(Data() / "temp.db-journal"));

    // The next open starts a new, readable store.
    MakeStore();
    EXPECT_FALSE(CheckLocalDatabase().damaged);
    std::vector<DatabaseRow> rows;
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    EXPECT_EQ(ListAllApps(db, rows), 0);
    // Exactly the 60 rows MakeStore added: nothing of the moved file found its way into the new
    // store.
    EXPECT_EQ(rows.size(), 60u);
    CloseLocalDatabase(db);

    // A second damaged file in the same second gets a name of its own.
    WriteFile(DbFile(), "again");
    // The first moved file is refilled so the test can see that the second move did not overwrite
    // it, even when both fall in the same second.
    WriteFile(aside, "the first one");
    fs::path second = MoveDamagedDatabaseAside(&error);
    ASSERT_FALSE(second.empty()) << error;
    EXPECT_NE(second, aside);
    EXPECT_EQ(ReadFile(aside), "the first one");
    EXPECT_EQ(ReadFile(second), "again");

    // Nothing to move: an error, nothing made.
    EXPECT_TRUE(MoveDamagedDatabaseAside(&error).empty());
    EXPECT_NE(error.find("cannot move"), std::string::npos) << error;
}

TEST_F(DamagedStoreTest, ListsTheAppsOfEveryPublisher) {
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    CreateAppTable(db);
    AddApp(db, AppRow{"a_1", "A", "1", "0", "/p", "/f/", "k", "a"});
    AddApp(db, AppRow{"b_1", "B", "1", "0", "/p", "/f/", "k", "b"});
    std::vector<DatabaseRow> rows;
    // ListAllApps returns rows of both users "a" and "b", in the order they were added.
    EXPECT_EQ(ListAllApps(db, rows), 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][kAppContentId], "a_1");
    EXPECT_EQ(rows[1][kAppUserId], "b");
    CloseLocalDatabase(db);
}

}  // namespace
