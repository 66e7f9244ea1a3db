// The remembered-account statements (remember, automatic sign-in, recent sign-in, the stored
// password) against a real encrypted store in a temporary folder, read back as the sign-in
// window reads them.
#include "store/LocalDatabase.h"
#include "support/store/StoredUsers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::TempDir;

namespace vell {
// Failures name the account and its flags rather than bytes.
void PrintTo(const StoredUser& u, std::ostream* os) {
    *os << "{" << u.name << ", \"" << u.password << "\", remember " << u.remember << ", auto " << u.autoLogin
        << ", recent " << u.recentLogin << "}";
}
}  // namespace vell

namespace {

class UserFlagsTest : public ::testing::Test {
protected:
    ~UserFlagsTest() override { CloseLocalDatabase(db_); }

    sqlite3* Open() {
        CloseLocalDatabase(db_);
        db_ = nullptr;
        EXPECT_EQ(OpenDatabaseFile(dir_ / file_, DeriveDatabaseKey("user flags"), &db_), 0);
        return db_;
    }
    // What a new connection reads, so that a change that was never written cannot pass.
    std::vector<StoredUser> Reread() { return test::StoredUsersOf(Open()); }

    TempDir dir_;
    std::string file_ = "users.db";
    sqlite3* db_ = nullptr;
};

using Step = std::function<int(sqlite3*, const std::string&)>;

const Step kSetRemember = SetRemember;
const Step kClearRemember = ClearRemember;
const Step kSetAutoLogin = SetAutoLogin;
const Step kClearAutoLogin = ClearAutoLogin;
const Step kSetRecent = [](sqlite3* db, const std::string& name) { return SetRecentLogin(db, name, true); };
const Step kClearRecent = [](sqlite3* db, const std::string& name) { return SetRecentLogin(db, name, false); };
const Step kNewPassword = [](sqlite3* db, const std::string& name) { return SetUserPassword(db, name, "新密码'2"); };

}  // namespace

// Each statement, and the sequences the sign-in window runs, applied to one account; the other
// account, which shares nothing but the table, must come through untouched.
TEST_F(UserFlagsTest, EachStatementChangesExactlyItsColumnsOfItsAccount) {
    struct Case {
        const char* what;
        StoredUser start;
        std::vector<Step> steps;
        StoredUser expected;
    };
    const StoredUser plain{"writer", "", false, false, false};
    const StoredUser remembered{"writer", "pw'1", true, false, true};
    const StoredUser automatic{"writer", "pw'1", true, true, true};
    const Case cases[] = {
        {"remember", plain, {kSetRemember}, {"writer", "", true, false, false}},
        {"remember again", remembered, {kSetRemember}, remembered},
        {"forget, which also forgets the password and automatic sign-in",
         automatic,
         {kClearRemember},
         {"writer", "", false, false, true}},
        {"forget what was never remembered", plain, {kClearRemember}, plain},
        {"automatic sign-in remembers too", plain, {kSetAutoLogin}, {"writer", "", true, true, false}},
        {"automatic sign-in keeps the password", remembered, {kSetAutoLogin}, automatic},
        {"no automatic sign-in keeps remembering", automatic, {kClearAutoLogin}, remembered},
        {"recent", plain, {kSetRecent}, {"writer", "", false, false, true}},
        {"not recent", automatic, {kClearRecent}, {"writer", "pw'1", true, true, false}},
        {"a new password keeps the flags", automatic, {kNewPassword}, {"writer", "新密码'2", true, true, true}},
        // Ticking "自动登录" after "记住密码" was cleared cannot bring the password back.
        {"forget, then automatic sign-in",
         remembered,
         {kClearRemember, kSetAutoLogin},
         {"writer", "", true, true, true}},
        {"forget, then automatic sign-in, then the next sign-in stores the password",
         remembered,
         {kClearRemember, kSetAutoLogin, kNewPassword},
         {"writer", "新密码'2", true, true, true}},
        {"automatic sign-in, then forget", plain, {kSetAutoLogin, kClearRemember}, plain},
    };
    const StoredUser other{"other", "other-pw", true, true, true};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        file_ = "case" + std::to_string(++n) + ".db";  // a new store for each case
        sqlite3* db = Open();
        ASSERT_EQ(CreateUserTable(db), 0);
        auto flag = [](bool set) { return std::string(set ? "1" : "0"); };
        for (const StoredUser& u : {other, c.start, other})
            ASSERT_EQ(AddUser(db, u.name, u.password, flag(u.remember), flag(u.autoLogin), flag(u.recentLogin)), 0);
        for (const Step& step : c.steps) ASSERT_EQ(step(db, c.start.name), 0);
        EXPECT_EQ(Reread(), (std::vector<StoredUser>{other, c.expected, other}));
    }
}

// A statement for an account the store does not hold succeeds and changes nothing; one that
// finds no table fails.
TEST_F(UserFlagsTest, AnUnknownAccountChangesNothingAndAMissingTableFails) {
    const std::vector<Step> steps = {kSetRemember, kClearRemember, kSetAutoLogin, kClearAutoLogin,
                                     kSetRecent,   kClearRecent,   kNewPassword};
    sqlite3* db = Open();
    for (const Step& step : steps) EXPECT_EQ(step(db, "writer"), -1);
    ASSERT_EQ(CreateUserTable(db), 0);
    const StoredUser kept{"writer", "pw", true, false, true};
    ASSERT_EQ(AddUser(db, kept.name, kept.password, "1", "0", "1"), 0);
    // Names are compared whole and exactly: no prefix, no other case, no pattern.
    for (const char* name : {"nobody", "Writer", "writer ", "writ", "%", ""})
        for (const Step& step : steps) EXPECT_EQ(step(db, name), 0) << name;
    EXPECT_EQ(Reread(), std::vector<StoredUser>{kept});
}

// Only the text "1" sets a flag; rows that lack a column are no account.
TEST(ReadStoredUserTest, OnlyOneSetsAFlagAndShortRowsAreRefused) {
    struct Case {
        DatabaseRow row;
        std::optional<StoredUser> expected;
    };
    const Case cases[] = {
        {{"7", "writer", "pw", "1", "1", "1"}, StoredUser{"writer", "pw", true, true, true}},
        {{"7", "writer", "pw", "0", "0", "0"}, StoredUser{"writer", "pw", false, false, false}},
        {{"7", "writer", "pw", "1", "0", "1"}, StoredUser{"writer", "pw", true, false, true}},
        {{"7", "writer", "", "", "true", " 1"}, StoredUser{"writer", "", false, false, false}},
        {{"7", "writer", "pw", "11", "01", "yes"}, StoredUser{"writer", "pw", false, false, false}},
        {{"7", "writer", "pw", "1", "1"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& text : c.row) shown += "[" + text + "]";
        EXPECT_EQ(ReadStoredUser(c.row), c.expected) << shown;
    }
}
