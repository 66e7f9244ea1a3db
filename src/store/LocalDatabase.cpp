#include "LocalDatabase.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "app/Settings.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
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
const char kListAllApps[] = "select * from vellstream";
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

int OpenLocalDatabase(sqlite3** handle, const DatabaseKey& key) {
    *handle = nullptr;
    fs::path folder = DataFolder("data");
    if (folder.empty()) return -1;
    return OpenDatabaseFile(folder / "temp.db", key, handle);
}

int OpenLocalDatabase(sqlite3** handle) {
    DatabaseKey key{};
    DeriveDatabaseKey(key);
    int result = OpenLocalDatabase(handle, key);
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

std::optional<StoredUser> ReadStoredUser(const DatabaseRow& row) {
    if (row.size() < kUserColumnCount) return std::nullopt;
    return StoredUser{row[kUserName], row[kUserPassword], row[kUserRemember] == "1", row[kUserAutoLogin] == "1",
                      row[kUserRecentLogin] == "1"};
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

int ListAllApps(sqlite3* handle, std::vector<DatabaseRow>& rows) {
    return RunQuery(handle, kListAllApps, nullptr, rows);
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

namespace {

// The store's paths, made from the data root without creating anything: a check changes nothing.
fs::path StoreFile() {
    fs::path root = DataRoot();
    return root.empty() ? fs::path() : root / "data" / "temp.db";
}

// Journal files that SQLite keeps beside a store; they belong to it and move with it, or a
// hot journal of the damaged file would be played into the new one.
constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};

std::string LocalStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

bool AppFoldersExist() {
    fs::path root = DataRoot();
    if (root.empty()) return false;
    std::error_code ec;
    for (fs::directory_iterator it(root / "books", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] != '.' && !it->is_symlink(ec) && it->is_directory(ec)) return true;
    }
    return false;
}

StoreCheck CheckDatabaseFile(const fs::path& file, const DatabaseKey& key, bool appsExist) {
    StoreCheck check;
    check.file = file;
    auto damaged = [&check](std::string why) {
        check.damaged = true;
        check.reason = std::move(why);
        return check;
    };
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return check;  // a first start
        return damaged(file.string() + " cannot be examined: " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return damaged(file.string() + " is not a regular file");
    if (st.st_size == 0) {
        // SQLite takes an empty file for a new store; beside app folders it is one that lost its content.
        if (appsExist) return damaged(file.string() + " is empty, but the books folder holds apps");
        return check;
    }
    sqlite3* db = nullptr;
    // Opened without creating; the quick check reads every page, so a file cut short shows too.
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    std::string result;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);  // our writes hold the store for milliseconds
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(st, 0);
                result = text ? reinterpret_cast<const char*>(text) : "";
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(st);
    }
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    // Another program of ours is writing it: a store in use is not a damaged one.
    int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return check;
    if (rc != SQLITE_OK) return damaged(file.string() + " cannot be read with the key: " + message);
    if (result != "ok") return damaged(file.string() + " fails its check: " + result);
    return check;
}

StoreCheck CheckLocalDatabase() {
    fs::path file = StoreFile();
    if (file.empty()) return StoreCheck{};
    DatabaseKey key{};
    DeriveDatabaseKey(key);
    StoreCheck check = CheckDatabaseFile(file, key, AppFoldersExist());
    key.fill(0);
    return check;
}

fs::path MoveDamagedDatabaseAside(std::string* error) {
    auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return fs::path();
    };
    fs::path file = StoreFile();
    if (file.empty()) return fail("there is no data folder");
    const std::string base = file.string() + ".damaged-" + LocalStamp();
    fs::path aside = base;
    struct stat taken {};
    for (int n = 1; ::lstat(aside.c_str(), &taken) == 0; ++n) aside = base + "-" + std::to_string(n);
    // The journal files first: a new store must never meet the old one's journal.
    for (const char* suffix : kSideFiles) {
        fs::path side = file.string() + suffix;
        struct stat st {};
        if (::lstat(side.c_str(), &st) != 0) continue;
        if (std::rename(side.c_str(), (aside.string() + suffix).c_str()) != 0)
            return fail("cannot move " + side.string() + " aside: " + std::strerror(errno));
    }
    if (std::rename(file.c_str(), aside.c_str()) != 0)
        return fail("cannot move " + file.string() + " aside: " + std::strerror(errno));
    SyncFolder(file.parent_path());
    return aside;
}

}  // namespace vell
