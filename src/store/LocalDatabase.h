#pragma once
// The encrypted local database "temp.db": remembered sign-ins (table userinfo) and apps that
// are locked but not yet published (table vellstream). Every operation returns 0 on success
// and -1 on failure. Values from outside are always bound as parameters, never spliced into
// a statement. Texts are UTF-8 in memory and in the file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vell {

using DatabaseKey = std::array<std::uint8_t, 32>;
// One row read back: INTEGER columns as decimal text, TEXT columns as text, in column order.
using DatabaseRow = std::vector<std::string>;

// Column positions of a userinfo row.
enum UserColumn : std::size_t {
    kUserId = 0,
    kUserName,
    kUserPassword,
    kUserRemember,
    kUserAutoLogin,
    kUserRecentLogin,
    kUserColumnCount
};
// A userinfo row with its "1"/"0" texts read as flags: only "1" is set.
struct StoredUser {
    std::string name;
    std::string password;
    bool remember = false;
    bool autoLogin = false;
    bool recentLogin = false;
    bool operator==(const StoredUser&) const = default;
};
// The user of a row that ListUsers or FindUser gave; nullopt for a row that is too short.
std::optional<StoredUser> ReadStoredUser(const DatabaseRow& row);

// Column positions of a vellstream row.
enum AppColumn : std::size_t {
    kAppRowId = 0,
    kAppContentId,
    kAppName,
    kAppPrice,
    kAppPresentationNum,
    kAppPicture,
    kAppPath,
    kAppContentKey,
    kAppUserId,
    kAppColumnCount
};

// SHA-1 of the pass phrase, MD5 of that, MD5 of that: 32 raw bytes.
DatabaseKey DeriveDatabaseKey(std::string_view passphrase);
// The key of the configured pass phrase (CurrentSettings().databasePassphrase).
int DeriveDatabaseKey(DatabaseKey& key);

// The salt of a store: the first 16 bytes of its file.
using StoreSalt = std::array<std::uint8_t, 16>;
// The page key SQLCipher derives for a store keyed with `passphrase` whose file begins with
// `salt`: PBKDF2-HMAC-SHA1 over `iterations`, 32 bytes. Opening a store derives it once per
// store and process and hands it to the library, which would derive it for every connection.
DatabaseKey DeriveStorePageKey(const DatabaseKey& passphrase, const StoreSalt& salt, int iterations);
// How many page keys this process derived so. The library still derives its own where ours
// cannot serve: a new store, a wrong pass phrase, a damaged file.
int StorePageKeyDerivations();
// Starts deriving the page key of the data folder's store, with the configured pass phrase, on
// a thread of its own, so that the first open of a start finds it ready or nearly so. Nothing
// starts while there is no store; a second call does nothing.
void PrepareLocalDatabaseKey();

// The data folder's "temp.db", created when absent, keyed with `key`. On -1 the handle may
// still be set; its owner closes it like any other. A task opens the store this way, with the
// key it was given when it was created, and never reads the settings from its own thread.
int OpenLocalDatabase(sqlite3** handle, const DatabaseKey& key);
// The same with the key of the configured pass phrase, for the UI thread.
int OpenLocalDatabase(sqlite3** handle);
// The same for a file of the caller's choice and an explicit key.
int OpenDatabaseFile(const std::filesystem::path& file, const DatabaseKey& key, sqlite3** handle);
// A null handle is accepted.
void CloseLocalDatabase(sqlite3* handle);

// Prepares the whole text, steps it once and finalizes it. -1 when it does not prepare,
// holds no statement or its step fails.
int ExecuteStatement(sqlite3* handle, const std::string& statement);

// The statement catalogue.
int CreateUserTable(sqlite3* handle);
// Adds 1 to count when at least one account is stored; the caller starts count at 0.
int CountUsers(sqlite3* handle, int& count);
int ListUsers(sqlite3* handle, std::vector<DatabaseRow>& rows);
int ListUserNames(sqlite3* handle, std::vector<std::string>& names);
int FindUser(sqlite3* handle, const std::string& name, std::vector<DatabaseRow>& rows);
int AddUser(sqlite3* handle, const std::string& name, const std::string& password, const std::string& remember,
            const std::string& autoLogin, const std::string& recentLogin);
int DeleteUser(sqlite3* handle, const std::string& name);
int SetRemember(sqlite3* handle, const std::string& name);
// Also forgets the stored password.
int ClearRemember(sqlite3* handle, const std::string& name);
int SetUserPassword(sqlite3* handle, const std::string& name, const std::string& password);
int SetAutoLogin(sqlite3* handle, const std::string& name);
int ClearAutoLogin(sqlite3* handle, const std::string& name);
// RecentLogin "1" for the signed-in account, "0" for the others.
int SetRecentLogin(sqlite3* handle, const std::string& name, bool recent);

int CreateAppTable(sqlite3* handle);
int ListApps(sqlite3* handle, const std::string& userId, std::vector<DatabaseRow>& rows);
// The unpublished apps of every publisher, for matching the app folders against the rows.
int ListAllApps(sqlite3* handle, std::vector<DatabaseRow>& rows);

struct AppRow {
    std::string contentId;
    std::string name;
    std::string price;
    std::string presentationNum;
    std::string picture;  // full path of the picture inside the app folder
    std::string path;     // the app folder, with its trailing separator
    std::string contentKey;
    std::string userId;
};
int AddApp(sqlite3* handle, const AppRow& app);
int DeleteApp(sqlite3* handle, long long id);

// Whether "temp.db" can be used. A damaged store must never be taken for a new one: opened as
// it is, it would read as empty, the publisher would be asked to register again and the next
// lock would write over the apps it held.
struct StoreCheck {
    bool damaged = false;
    std::string reason;  // why it is damaged, in English
    std::filesystem::path file;
};
// Looks at the data folder's "temp.db" without changing it: a missing file is a first start;
// one that is not a regular file, does not open with the key or fails SQLite's quick check is
// damaged, and so is an empty one while app folders lie in the books folder. A store that
// another program holds locked is taken as usable.
StoreCheck CheckLocalDatabase();
// The same with the key given, for a thread that must not read the settings.
StoreCheck CheckLocalDatabase(const DatabaseKey& key);
// The same for a file of the caller's choice; `appsExist` says whether app folders are there.
StoreCheck CheckDatabaseFile(const std::filesystem::path& file, const DatabaseKey& key, bool appsExist);
// Whether the books folder holds app folders (folders whose names are not hidden).
bool AppFoldersExist();
// Renames "temp.db" and its journal files to "temp.db.damaged-<YYYYMMDD-HHMMSS>" (with a
// number after it when that name is taken), so that the next open starts a new store. The
// new path of the file, or empty (with `error` set) when it could not be moved.
std::filesystem::path MoveDamagedDatabaseAside(std::string* error = nullptr);

}  // namespace vell
