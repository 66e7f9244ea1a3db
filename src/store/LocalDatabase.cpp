#include "LocalDatabase.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <cstdio>

#include "app/Settings.h"
#include "platform/Digest.h"
#include "platform/Folders.h"

namespace vell {

namespace {

const char kCreateUserTable[] =
    "create table userinfo(id integer primary key,Username VARCHAR(50),Password VARCHAR(50),"
    "Remember VARCHAR(2),AutoLogin VARCHAR(2), RecentLogin VARCHAR(2))";
const char kCountUsers[] = "select * from userinfo limit 1";
const char kListUsers[] = "select * from userinfo";
const char kListUserNames[] = "select Username from userinfo";
const char kFindUser[] = "select * from userinfo where Username=?";
const char kAddUser[] =
    "insert into userinfo(Username,Password,Remember,AutoLogin,RecentLogin) values(?,?,?,?,?)";
const char kDeleteUser[] = "delete from userinfo where Username=?";
const char kSetRemember[] = "update userinfo set Remember='1' where Username=?";
// A password is kept only while it is to be remembered.
const char kClearRemember[] = "update userinfo set Remember='0',AutoLogin='0',Password='' where Username=?";
const char kSetUserPassword[] = "update userinfo set Password=? where Username=?";
const char kSetAutoLogin[] = "update userinfo set Remember='1',AutoLogin='1' where Username=?";
const char kClearAutoLogin[] = "update userinfo set AutoLogin='0' where Username=?";
const char kSetRecentLogin[] = "update userinfo set RecentLogin='1' where Username=?";
const char kClearRecentLogin[] = "update userinfo set RecentLogin='0' where Username=?";
const char kCreateAppTable[] =
    "create table vellstream( id integer primary key,ContentId VARCHAR(80),Name VARCHAR(50),"
    "Price VARCHAR(5),PresentationNum VARCHAR(5),Picture VARCHAR(256),path VARCHAR,"
    "ContentKey VARCHAR(20),UserId VARCHAR(50))";
const char kListApps[] = "select * from vellstream where UserId=?";
const char kAddApp[] =
    "insert into vellstream( ContentId, Name, Price, PresentationNum, Picture, path, ContentKey, "
    "UserId) values(?,?,?,?,?,?,?,?)";
const char kDeleteApp[] = "DELETE FROM vellstream WHERE id= ";

// Finalizes on every path out.
class Statement {
public:
    Statement(sqlite3* db, const char* text) {
        if (db) sqlite3_prepare_v2(db, text, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

    // Binds the texts to parameters 1..n. The values outlive the step (SQLITE_STATIC is safe).
    bool BindTexts(const std::vector<const std::string*>& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (sqlite3_bind_text(stmt_, static_cast<int>(i + 1), values[i]->data(),
                                  static_cast<int>(values[i]->size()), SQLITE_STATIC) != SQLITE_OK)
                return false;
        }
        return true;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

int ReadRows(Statement& st, std::vector<DatabaseRow>& rows) {
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        int columns = sqlite3_column_count(st.get());
        DatabaseRow row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(st.get(), c) == SQLITE_INTEGER) {
                row.push_back(std::to_string(sqlite3_column_int64(st.get(), c)));
            } else {
                const unsigned char* text = sqlite3_column_text(st.get(), c);
                int bytes = sqlite3_column_bytes(st.get(), c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                                 text ? static_cast<std::size_t>(bytes) : 0);
            }
        }
        rows.push_back(std::move(row));
    }
    return rc == SQLITE_DONE ? 0 : -1;
}

int RunQuery(sqlite3* db, const char* text, const std::string* parameter, std::vector<DatabaseRow>& rows) {
    Statement st(db, text);
    if (!st) return -1;
    if (parameter && !st.BindTexts({parameter})) return -1;
    return ReadRows(st, rows);
}

// One statement with bound texts, stepped once. A failed bind prints the line the tools
// around the program look for and inserts nothing.
int RunWithTexts(sqlite3* db, const char* text, const std::vector<const std::string*>& values) {
    Statement st(db, text);
    if (!st) return -1;
    if (!st.BindTexts(values)) {
        std::fputs("bind data failed!\n", stdout);
        return -1;
    }
    return sqlite3_step(st.get()) == SQLITE_DONE ? 0 : -1;
}

}  // namespace

DatabaseKey DeriveDatabaseKey(std::string_view passphrase) {
    auto sha = Sha1(passphrase);
    auto first = Md5(std::string_view(reinterpret_cast<const char*>(sha.data()), sha.size()));
    auto second = Md5(std::string_view(reinterpret_cast<const char*>(first.data()), first.size()));
    DatabaseKey key{};
    std::copy(first.begin(), first.end(), key.begin());
    std::copy(second.begin(), second.end(), key.begin() + 16);
    return key;
}

int DeriveDatabaseKey(DatabaseKey& key) {
    key = DeriveDatabaseKey(CurrentSettings().databasePassphrase);
    return 0;
}

int OpenDatabaseFile(const std::filesystem::path& file, const DatabaseKey& key, sqlite3** handle) {
    *handle = nullptr;
    if (sqlite3_open_v2(file.c_str(), handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return -1;
    if (sqlite3_key(*handle, key.data(), static_cast<int>(key.size())) != SQLITE_OK) return -1;
    return 0;
}

int OpenLocalDatabase(sqlite3** handle) {
    *handle = nullptr;
    DatabaseKey key{};
    DeriveDatabaseKey(key);
    fs::path folder = DataFolder("data");
    if (folder.empty()) return -1;
    int result = OpenDatabaseFile(folder / "temp.db", key, handle);
    key.fill(0);
    return result;
}

void CloseLocalDatabase(sqlite3* handle) {
    if (handle) sqlite3_close(handle);
}

int ExecuteStatement(sqlite3* handle, const std::string& statement) {
    Statement st(handle, statement.c_str());
    if (!st) return -1;
    int rc = sqlite3_step(st.get());
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : -1;
}

int CreateUserTable(sqlite3* handle) { return ExecuteStatement(handle, kCreateUserTable); }

int CountUsers(sqlite3* handle, int& count) {
    Statement st(handle, kCountUsers);
    if (!st) return -1;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) ++count;
    return rc == SQLITE_DONE ? 0 : -1;
}

int ListUsers(sqlite3* handle, std::vector<DatabaseRow>& rows) { return RunQuery(handle, kListUsers, nullptr, rows); }

int ListUserNames(sqlite3* handle, std::vector<std::string>& names) {
    std::vector<DatabaseRow> rows;
    if (RunQuery(handle, kListUserNames, nullptr, rows) != 0) return -1;
    for (auto& row : rows) names.push_back(row.empty() ? std::string() : std::move(row[0]));
    return 0;
}

int FindUser(sqlite3* handle, const std::string& name, std::vector<DatabaseRow>& rows) {
    return RunQuery(handle, kFindUser, &name, rows);
}

int AddUser(sqlite3* handle, const std::string& name, const std::string& password, const std::string& remember,
            const std::string& autoLogin, const std::string& recentLogin) {
    return RunWithTexts(handle, kAddUser, {&name, &password, &remember, &autoLogin, &recentLogin});
}

int DeleteUser(sqlite3* handle, const std::string& name) { return RunWithTexts(handle, kDeleteUser, {&name}); }
int SetRemember(sqlite3* handle, const std::string& name) { return RunWithTexts(handle, kSetRemember, {&name}); }
int ClearRemember(sqlite3* handle, const std::string& name) { return RunWithTexts(handle, kClearRemember, {&name}); }
int SetUserPassword(sqlite3* handle, const std::string& name, const std::string& password) {
    return RunWithTexts(handle, kSetUserPassword, {&password, &name});
}
int SetAutoLogin(sqlite3* handle, const std::string& name) { return RunWithTexts(handle, kSetAutoLogin, {&name}); }
int ClearAutoLogin(sqlite3* handle, const std::string& name) {
    return RunWithTexts(handle, kClearAutoLogin, {&name});
}
int SetRecentLogin(sqlite3* handle, const std::string& name, bool recent) {
    return RunWithTexts(handle, recent ? kSetRecentLogin : kClearRecentLogin, {&name});
}

int CreateAppTable(sqlite3* handle) { return ExecuteStatement(handle, kCreateAppTable); }

int ListApps(sqlite3* handle, const std::string& userId, std::vector<DatabaseRow>& rows) {
    return RunQuery(handle, kListApps, &userId, rows);
}

int AddApp(sqlite3* handle, const AppRow& app) {
    return RunWithTexts(handle, kAddApp,
                        {&app.contentId, &app.name, &app.price, &app.presentationNum, &app.picture, &app.path,
                         &app.contentKey, &app.userId});
}

int DeleteApp(sqlite3* handle, long long id) {
    // The id is an integer, so its decimal text cannot change what the statement does.
    return ExecuteStatement(handle, kDeleteApp + std::to_string(id));
}

}  // namespace vell
