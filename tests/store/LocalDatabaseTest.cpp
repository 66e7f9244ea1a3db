/*
 * Exercises the keyed SQLite store: key derivation from the pass phrase in the settings, opening
 * under an XDG_DATA_HOME root, and the user and app tables with their add, find, flag, list and
 * delete calls. The fixture gives each test a fresh data root and default settings and closes its
 * handle in the destructor, so a test that closes by hand must set db_ back to nullptr. Every
 * store call is checked against one convention: 0 on success and -1 on failure, including null
 * handles, a wrong key and failed binds. Two tests open the file with raw sqlite3 calls to show it
 * is keyed with the derived 32 bytes.
 */
#include "store/LocalDatabase.h"

#include <gtest/gtest.h>

// Defined before including sqlite3.h so the header declares sqlite3_key, used by the
// second-connection test.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "app/Settings.h"
#include "platform/Digest.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ScopedEnv;
using vell::test::TempDir;

namespace {

// Every test gets its own data root and the default pass phrase.
class LocalDatabaseTest : public ::testing::Test {
protected:
    // dir_ is declared before env_, so its path exists when env_ is built from it; the settings
    // are reset so each test starts from the default pass phrase.
    LocalDatabaseTest() : env_("XDG_DATA_HOME", dir_.path().string()) { SetCurrentSettings(Settings{}); }
    ~LocalDatabaseTest() override {
        // CloseLocalDatabase accepts nullptr (see NullHandleFailsEveryOperation), so tests that
        // never opened the store need no special case.
        CloseLocalDatabase(db_);
        SetCurrentSettings(Settings{});
    }
    sqlite3* Open() {
        // EXPECT rather than ASSERT: googletest's ASSERT macros may only be used in functions that
        // return void.
        EXPECT_EQ(OpenLocalDatabase(&db_), 0);
        return db_;
    }
    std::filesystem::path DbFile() const { return dir_.path() / "vellstream" / "data" / "temp.db"; }

    TempDir dir_;
    ScopedEnv env_;
    sqlite3* db_ = nullptr;
};

// The content id is the user id followed by a 32-character suffix, and the content key is 32
// characters, longer than the 20 declared for its column. The fields follow AppRow's order: id,
// name, price, presentation number, picture, path, key, user id.
AppRow SampleApp(const std::string& userId, const std::string& name) {
    return AppRow{
        userId + "_0123456789ABCDEFabcd0123456789AB", name,  "3.50", "5", "/books/x/DefaultImg.png", "/books/x/",
        "00112233445566778899aabbccddeeff",           userId};
}

}  // namespace

TEST(DatabaseKey, IsMd5OfSha1ThenMd5OfThat) {
    // The derived key is the raw MD5 of the raw SHA-1 of the pass phrase, followed by the raw MD5
    // of that first MD5. SHA-1 gives 20 bytes, each MD5 gives 16, and 16 + 16 = 32 key bytes,
    // whose 64 hex characters must equal the two 32-character hex digests joined.
    DatabaseKey key = DeriveDatabaseKey("mivqazle5826");
    auto sha = Sha1("mivqazle5826");
    std::string shaBytes(reinterpret_cast<const char*>(sha.data()), sha.size());
    std::string first = Md5Hex(shaBytes);
    auto firstRaw = Md5(shaBytes);
    std::string second = Md5Hex(std::string(reinterpret_cast<const char*>(firstRaw.data()), 16));
    EXPECT_EQ(ToHex(key.data(), 32), first + second);

    // This overload takes the pass phrase from the current settings and returns 0; matching the
    // key of the literal above ties the default settings to it.
    DatabaseKey fromSettings{};
    SetCurrentSettings(Settings{});
    ASSERT_EQ(DeriveDatabaseKey(fromSettings), 0);
    EXPECT_EQ(fromSettings, key);
    EXPECT_NE(DeriveDatabaseKey("other"), key);
}

TEST_F(LocalDatabaseTest, FirstOpenCreatesFolderAndFileAndCountsNoUser) {
    sqlite3* db = Open();
    // On the first call the table does not exist yet, so any result but -1 counts as success.
    EXPECT_NE(CreateUserTable(db), -1);
    EXPECT_TRUE(std::filesystem::exists(DbFile()));
    int count = 0;
    EXPECT_EQ(CountUsers(db, count), 0);
    EXPECT_EQ(count, 0);
    // A second creation fails because the table exists, and changes nothing.
    EXPECT_EQ(CreateUserTable(db), -1);
}

TEST_F(LocalDatabaseTest, CountUsersIsOneHoweverManyAccounts) {
    sqlite3* db = Open();
    CreateUserTable(db);
    // Three separate accounts are added before counting.
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(AddUser(db, name, "pw", "0", "0", "0"), 0);
    int count = 0;
    ASSERT_EQ(CountUsers(db, count), 0);
    // Three rows still give a count of 1, and an empty table gives 0 (previous test).
    EXPECT_EQ(count, 1);
}

// Names from outside are bound, so quotes and SQL text are just characters, and Chinese
// names match exactly.
TEST_F(LocalDatabaseTest, AwkwardNamesAreStoredFoundUpdatedAndDeleted) {
    // Names with quotes, SQL text and multi-byte characters; each must round-trip exactly and
    // touch no other row.
    const std::vector<std::string> names = {"o'brien", "x' or '1'='1", "出版社张三", "a\"b;--",
                                            "'); drop table userinfo;--"};
    sqlite3* db = Open();
    CreateUserTable(db);
    // The bystander row shows that each delete by name removes only its own row.
    ASSERT_EQ(AddUser(db, "bystander", "pw0", "0", "0", "0"), 0);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(AddUser(db, name, "密码'1", "0", "0", "0"), 0);
        std::vector<DatabaseRow> rows;
        ASSERT_EQ(FindUser(db, name, rows), 0);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), kUserColumnCount);
        EXPECT_EQ(rows[0][kUserName], name);
        EXPECT_EQ(rows[0][kUserPassword], "密码'1");

        // SetAutoLogin also sets Remember, as the flag table below shows (000 becomes 110), which
        // is why Remember reads "1" afterwards.
        ASSERT_EQ(SetAutoLogin(db, name), 0);
        ASSERT_EQ(SetRecentLogin(db, name, true), 0);
        rows.clear();
        FindUser(db, name, rows);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][kUserRemember], "1");
        EXPECT_EQ(rows[0][kUserAutoLogin], "1");
        EXPECT_EQ(rows[0][kUserRecentLogin], "1");

        ASSERT_EQ(DeleteUser(db, name), 0);
        rows.clear();
        FindUser(db, name, rows);
        EXPECT_TRUE(rows.empty());
    }
    std::vector<std::string> left;
    ASSERT_EQ(ListUserNames(db, left), 0);
    EXPECT_EQ(left, std::vector<std::string>{"bystander"});
}

// Each flag operation, applied to a row that starts with every flag at a known value.
TEST_F(LocalDatabaseTest, FlagUpdatesSetExactlyTheirColumns) {
    struct Case {
        const char* what;
        int (*apply)(sqlite3*, const std::string&);
        const char* start;  // Remember, AutoLogin, RecentLogin
        const char* expected;
    };
    // Flags read in the order Remember, AutoLogin, RecentLogin. Some calls touch more than their
    // name: SetAutoLogin turns 000 into 110, setting Remember too, and ClearRemember turns 111
    // into 001, clearing AutoLogin as well. The recent-login rows go through lambdas because
    // SetRecentLogin takes a third argument and the table needs one signature.
    const Case cases[] = {
        {"SetRemember", SetRemember, "000", "100"},
        {"ClearRemember", ClearRemember, "111", "001"},
        {"SetAutoLogin", SetAutoLogin, "000", "110"},
        {"ClearAutoLogin", ClearAutoLogin, "111", "101"},
        {"SetRecentLogin", [](sqlite3* d, const std::string& n) { return SetRecentLogin(d, n, true); }, "000", "001"},
        {"ClearRecentLogin", [](sqlite3* d, const std::string& n) { return SetRecentLogin(d, n, false); }, "111",
         "110"},
    };
    sqlite3* db = Open();
    CreateUserTable(db);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string s = c.start;
        // Two rows of one name (registration inserts without looking) and one other account.
        ASSERT_EQ(AddUser(db, "twin", "p", s.substr(0, 1), s.substr(1, 1), s.substr(2, 1)), 0);
        ASSERT_EQ(AddUser(db, "twin", "p", s.substr(0, 1), s.substr(1, 1), s.substr(2, 1)), 0);
        ASSERT_EQ(AddUser(db, "other", "p", s.substr(0, 1), s.substr(1, 1), s.substr(2, 1)), 0);
        ASSERT_EQ(c.apply(db, "twin"), 0);
        std::vector<DatabaseRow> rows;
        ASSERT_EQ(ListUsers(db, rows), 0);
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& row : rows) {
            ASSERT_EQ(row.size(), kUserColumnCount);
            // Joining the three columns lets one comparison check all flags of a row against its
            // three-character string.
            std::string flags = row[kUserRemember] + row[kUserAutoLogin] + row[kUserRecentLogin];
            EXPECT_EQ(flags, row[kUserName] == "twin" ? c.expected : c.start) << row[kUserName];
        }
        // One delete by name removes both twins, so each case starts with an empty table.
        ASSERT_EQ(DeleteUser(db, "twin"), 0);
        ASSERT_EQ(DeleteUser(db, "other"), 0);
    }
}

TEST_F(LocalDatabaseTest, AppsAreListedPerUserInColumnOrderAndDeletedById) {
    sqlite3* db = Open();
    EXPECT_EQ(CreateAppTable(db), 0);
    // The second creation fails because the table already exists.
    EXPECT_EQ(CreateAppTable(db), -1);
    AppRow mine = SampleApp("u1", "李白's 诗集");
    ASSERT_EQ(AddApp(db, mine), 0);
    ASSERT_EQ(AddApp(db, SampleApp("u2", "other")), 0);
    ASSERT_EQ(AddApp(db, SampleApp("u1", "second")), 0);

    std::vector<DatabaseRow> rows;
    ASSERT_EQ(ListApps(db, "u1", rows), 0);
    ASSERT_EQ(rows.size(), 2u);
    // The row id comes first and is taken from the result, since SQLite assigns it; the rest is
    // the AppRow in field order.
    const DatabaseRow expected = {rows[0][kAppRowId], mine.contentId, mine.name,       mine.price, mine.presentationNum,
                                  mine.picture,       mine.path,      mine.contentKey, mine.userId};
    EXPECT_EQ(rows[0], expected);
    // The key is 32 characters although the column is declared with 20.
    EXPECT_EQ(rows[0][kAppContentKey].size(), 32u);
    // Rows of user u1 come back in insertion order, and u2's row is not among them.
    EXPECT_EQ(rows[1][kAppName], "second");

    // The row id comes back as text and is turned into a number for DeleteApp.
    ASSERT_EQ(DeleteApp(db, std::stoll(rows[0][kAppRowId])), 0);
    rows.clear();
    ListApps(db, "u1", rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][kAppName], "second");
    rows.clear();
    // A user id with SQL in it matches nothing and removes nothing.
    ASSERT_EQ(ListApps(db, "u1' or '1'='1", rows), 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(LocalDatabaseTest, SecondConnectionWithDerivedKeyReadsTheFile) {
    sqlite3* db = Open();
    CreateUserTable(db);
    ASSERT_EQ(AddUser(db, "reader", "pw", "1", "0", "1"), 0);
    CloseLocalDatabase(db);
    // Cleared because the handle is already closed, so the fixture's destructor does not close it
    // again.
    db_ = nullptr;

    // Opened by hand, keyed with the raw bytes, as another program would.
    sqlite3* other = nullptr;
    // Read-only, so this connection cannot create or change the file.
    ASSERT_EQ(sqlite3_open_v2(DbFile().c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    DatabaseKey key = DeriveDatabaseKey("mivqazle5826");
    // The raw 32 key bytes, not a hex text, are what this connection reads the file with.
    ASSERT_EQ(sqlite3_key(other, key.data(), 32), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "select Username, Remember from userinfo", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "reader");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "1");
    sqlite3_finalize(st);
    sqlite3_close(other);

    // Without the key the file is not readable as a plain database.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DbFile().c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Without a key the file does not read as a plain SQLite database, so even preparing a select
    // against the table fails.
    EXPECT_NE(sqlite3_prepare_v2(plain, "select * from userinfo", -1, &st, nullptr), SQLITE_OK);
    sqlite3_finalize(st);
    sqlite3_close(plain);
}

TEST_F(LocalDatabaseTest, WrongPassphraseOpensButReadsNothing) {
    sqlite3* db = Open();
    CreateUserTable(db);
    CreateAppTable(db);
    ASSERT_EQ(AddUser(db, "someone", "pw", "0", "0", "0"), 0);
    ASSERT_EQ(AddApp(db, SampleApp("u1", "app")), 0);
    CloseLocalDatabase(db);
    db_ = nullptr;

    Settings other;
    other.databasePassphrase = "not the right one";
    SetCurrentSettings(other);
    // Opening still returns 0 with the wrong pass phrase; the failure appears only on the first
    // statement that reads the file.
    ASSERT_EQ(OpenLocalDatabase(&db_), 0);
    int count = 0;
    EXPECT_EQ(CountUsers(db_, count), -1);
    // The failed count leaves its output as it was.
    EXPECT_EQ(count, 0);
    std::vector<DatabaseRow> rows;
    EXPECT_EQ(ListUsers(db_, rows), -1);
    EXPECT_EQ(ListApps(db_, "u1", rows), -1);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(AddUser(db_, "x", "y", "0", "0", "0"), -1);
    EXPECT_EQ(DeleteApp(db_, 1), -1);

    // The right pass phrase still finds everything: the failed attempts changed nothing.
    CloseLocalDatabase(db_);
    SetCurrentSettings(Settings{});
    ASSERT_EQ(OpenLocalDatabase(&db_), 0);
    count = 0;
    ASSERT_EQ(CountUsers(db_, count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(LocalDatabaseTest, NullHandleFailsEveryOperation) {
    // Closing a null handle is accepted and does nothing.
    CloseLocalDatabase(nullptr);
    int count = 0;
    std::vector<DatabaseRow> rows;
    EXPECT_EQ(CountUsers(nullptr, count), -1);
    EXPECT_EQ(ListUsers(nullptr, rows), -1);
    EXPECT_EQ(AddApp(nullptr, SampleApp("u", "n")), -1);
    EXPECT_EQ(ExecuteStatement(nullptr, "select 1"), -1);
}

TEST_F(LocalDatabaseTest, ExecuteStatementRejectsEmptyAndBrokenText) {
    sqlite3* db = Open();
    // An empty statement counts as a failure, like text that is not SQL.
    EXPECT_EQ(ExecuteStatement(db, ""), -1);
    EXPECT_EQ(ExecuteStatement(db, "not sql"), -1);
    EXPECT_EQ(ExecuteStatement(db, "create table t(x)"), 0);
}

// "bind data failed!" tells the tools around the program that a value could not be bound: it
// is written once for such an insert, and never for an insert that failed otherwise.
TEST_F(LocalDatabaseTest, BindDataFailedIsPrintedOnceAndOnlyForAFailedBind) {
    struct Case {
        const char* what;
        const char* setup;  // statements run after both tables exist; "" for none
        bool dropTables;
        int lengthLimit;  // 0: SQLite's own
        int prints;
    };
    // With an 8-byte length limit every string longer than 8 bytes fails to bind, so each insert
    // prints once: 2 lines. A trigger lets binding succeed and fails only when the row is stepped,
    // and a missing table fails at prepare, so both print nothing.
    const Case cases[] = {
        {"a value longer than the connection allows", "", false, 8, 1},
        {"a trigger refuses the row",
         "create trigger no_user before insert on userinfo begin select raise(abort, 'no'); end;"
         "create trigger no_app before insert on vellstream begin select raise(abort, 'no'); end;",
         false, 0, 0},
        {"no table to insert into", "", true, 0, 0},
    };
    sqlite3* db = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables are dropped every time, so a trigger or a missing table from one case cannot
        // carry over to the next.
        ExecuteStatement(db, "drop table if exists userinfo");
        ExecuteStatement(db, "drop table if exists vellstream");
        if (!c.dropTables) {
            ASSERT_EQ(CreateUserTable(db), 0);
            ASSERT_EQ(CreateAppTable(db), 0);
        }
        // An empty setup passes through sqlite3_exec as a successful no-op.
        ASSERT_EQ(sqlite3_exec(db, c.setup, nullptr, nullptr, nullptr), SQLITE_OK);
        // Passing -1 reads the current limit without changing it, so it can be put back
        // afterwards.
        const int limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
        if (c.lengthLimit) sqlite3_limit(db, SQLITE_LIMIT_LENGTH, c.lengthLimit);
        testing::internal::CaptureStdout();
        const int user = AddUser(db, "a name well beyond eight bytes", "secret password", "1", "0", "1");
        const int app = AddApp(db, SampleApp("u42", "an app name beyond eight bytes"));
        // Flushed so that buffered output reaches the capture before it is read.
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        // Restored before the listings below, which would otherwise also be held to 8 bytes.
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
        EXPECT_EQ(user, -1);
        EXPECT_EQ(app, -1);
        std::size_t lines = 0;
        // Counts every occurrence; searching again from at + 1 means no line is missed or counted
        // twice.
        for (auto at = out.find("bind data failed!\n"); at != std::string::npos;
             at = out.find("bind data failed!\n", at + 1))
            ++lines;
        EXPECT_EQ(lines, static_cast<std::size_t>(c.prints * 2)) << out;  // one for each insert
        // The captured output is nothing but those lines: any other printing would make it longer.
        EXPECT_EQ(out.size(), lines * std::strlen("bind data failed!\n")) << out;
        std::vector<DatabaseRow> users, apps;
        ListUsers(db, users);
        ListApps(db, "u42", apps);
        // A failed insert leaves no row behind.
        EXPECT_TRUE(users.empty());
        EXPECT_TRUE(apps.empty());
    }
}
