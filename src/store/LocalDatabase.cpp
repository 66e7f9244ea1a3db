// The local store. In this file, in order: the statements and their helpers; the page key,
// derived once per store and process (PBKDF2-HMAC-SHA1 over the file's salt) and handed to
// SQLCipher as a raw key; opening and closing; the user and app statements; the start-up check
// of a damaged store and moving it aside.
#include "LocalDatabase.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

// SHA1_Transform is deprecated in OpenSSL 3 but still its fastest way to hash one block.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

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
const char kAddUser[] = "insert into userinfo(Username,Password,Remember,AutoLogin,RecentLogin) values(?,?,?,?,?)";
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

// The store's pages are encrypted with a page key that SQLCipher derives from the pass phrase
// (our 32 key bytes) and the file's salt, its first 16 bytes: PBKDF2-HMAC-SHA1 over the
// library's iteration count. The library repeats that derivation, tens of milliseconds, for
// every connection; we derive the page key once per store and process and hand it to the
// library as a raw key with its salt, which it uses as it is. The file is the same either way.
namespace {

void PutDigest(const SHA_CTX& ctx, std::uint8_t* to) {
    const SHA_LONG words[5] = {ctx.h0, ctx.h1, ctx.h2, ctx.h3, ctx.h4};
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) to[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * b));
}

// One 20-byte block of PBKDF2-HMAC-SHA1, with the key's pads hashed beforehand (inner, outer):
// each iteration after the first hashes one block for each pad instead of three.
void Pbkdf2Block(const SHA_CTX& inner, const SHA_CTX& outer, const StoreSalt& salt, std::uint32_t index, int iterations,
                 std::uint8_t* out) {
    std::uint8_t u[SHA_DIGEST_LENGTH];
    const std::uint8_t counter[4] = {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                                     static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    SHA_CTX ctx = inner;
    SHA1_Update(&ctx, salt.data(), salt.size());
    SHA1_Update(&ctx, counter, sizeof counter);
    SHA1_Final(u, &ctx);
    ctx = outer;
    SHA1_Update(&ctx, u, sizeof u);
    SHA1_Final(u, &ctx);
    std::memcpy(out, u, sizeof u);
    // A digest after a pad, padded as SHA-1 pads a message: 0x80, zeros, its length in bits.
    constexpr unsigned kBits = (SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8;
    std::uint8_t block[SHA_CBLOCK] = {};
    block[SHA_DIGEST_LENGTH] = 0x80;
    block[SHA_CBLOCK - 2] = kBits >> 8;
    block[SHA_CBLOCK - 1] = kBits & 0xff;
    for (int i = 1; i < iterations; ++i) {
        std::memcpy(block, u, sizeof u);
        ctx = inner;
        SHA1_Transform(&ctx, block);
        PutDigest(ctx, block);
        ctx = outer;
        SHA1_Transform(&ctx, block);
        PutDigest(ctx, u);
        for (std::size_t k = 0; k < sizeof u; ++k) out[k] ^= u[k];
    }
    std::fill(std::begin(u), std::end(u), 0);
    std::fill(std::begin(block), std::end(block), 0);
}

// The first row's first column of a statement as text; empty without one.
std::string FirstValue(sqlite3* db, const char* text) {
    Statement st(db, text);
    if (!st || sqlite3_step(st.get()) != SQLITE_ROW) return {};
    const unsigned char* value = sqlite3_column_text(st.get(), 0);
    return value ? reinterpret_cast<const char*>(value) : "";
}

// The library's iteration count, or 0 when it derives otherwise than PBKDF2-HMAC-SHA1 from the
// file's first 16 bytes (SQLCipher 4 names its algorithm and may keep the header plain).
int LibraryIterations() {
    static const int iterations = [] {
        sqlite3* db = nullptr;
        int count = 0;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            std::string algorithm = FirstValue(db, "PRAGMA cipher_default_kdf_algorithm");
            if ((algorithm.empty() || algorithm == "PBKDF2_HMAC_SHA1") &&
                std::atoi(FirstValue(db, "PRAGMA cipher_default_plaintext_header_size").c_str()) == 0)
                count = std::atoi(FirstValue(db, "PRAGMA cipher_default_kdf_iter").c_str());
        }
        sqlite3_close(db);
        return count;
    }();
    return iterations;
}

// A page key of this process. It is trusted once a connection keyed with it read its file;
// one that read nothing (a wrong pass phrase, a damaged file) is left to the library.
struct PageKey {
    enum State { kDeriving, kDerived, kProven, kRefused };
    DatabaseKey passphrase{};
    StoreSalt salt{};
    DatabaseKey page{};
    State state = kDeriving;
};

struct PageKeyCache {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<PageKey> keys;  // the newest first
    std::atomic<int> derivations{0};
};

// Never destroyed: a derivation started at start may still run when the program ends.
PageKeyCache& PageKeys() {
    static auto* cache = new PageKeyCache;
    return *cache;
}

std::list<PageKey>::iterator FindKey(PageKeyCache& cache, const DatabaseKey& passphrase, const StoreSalt& salt) {
    return std::find_if(cache.keys.begin(), cache.keys.end(),
                        [&](const PageKey& k) { return k.passphrase == passphrase && k.salt == salt; });
}

// The page key of the pair, derived here or waited for while another thread derives it;
// nullopt when it is refused or the library derives otherwise.
std::optional<PageKey> PageKeyFor(const DatabaseKey& passphrase, const StoreSalt& salt) {
    const int iterations = LibraryIterations();
    if (iterations <= 0) return std::nullopt;
    PageKeyCache& cache = PageKeys();
    std::unique_lock lock(cache.mutex);
    auto it = FindKey(cache, passphrase, salt);
    for (; it != cache.keys.end() && it->state == PageKey::kDeriving; it = FindKey(cache, passphrase, salt))
        cache.changed.wait(lock);
    if (it != cache.keys.end()) return it->state == PageKey::kRefused ? std::nullopt : std::optional(*it);
    it = cache.keys.insert(cache.keys.begin(), PageKey{passphrase, salt});
    lock.unlock();
    DatabaseKey page = DeriveStorePageKey(passphrase, salt, iterations);
    ++cache.derivations;
    lock.lock();
    it->page = page;
    it->state = PageKey::kDerived;
    page.fill(0);
    PageKey result = *it;
    // A few stores per process at most; tests make many. The oldest go first.
    for (auto old = cache.keys.end(); cache.keys.size() > 16 && old != cache.keys.begin();)
        if ((--old)->state != PageKey::kDeriving) old = cache.keys.erase(old);
    cache.changed.notify_all();
    return result;
}

void SetPageKeyState(const DatabaseKey& passphrase, const StoreSalt& salt, PageKey::State state) {
    PageKeyCache& cache = PageKeys();
    std::lock_guard lock(cache.mutex);
    auto it = FindKey(cache, passphrase, salt);
    if (it != cache.keys.end() && it->state != PageKey::kDeriving) it->state = state;
}

// The file's salt, when it is a regular file long enough to have one (a new store has none
// until the library writes its first page).
std::optional<StoreSalt> ReadSalt(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    StoreSalt salt{};
    struct stat st {};
    bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(salt.size()) &&
                ::pread(fd, salt.data(), salt.size(), 0) == static_cast<ssize_t>(salt.size());
    ::close(fd);
    return read ? std::optional<StoreSalt>(salt) : std::nullopt;
}

// Opens `file` with `flags` and keys it with the pass phrase: with this process's page key when
// the file has a salt and the key reads it, else by the library's own derivation.
int OpenKeyed(const fs::path& file, int flags, const DatabaseKey& key, sqlite3** handle) {
    *handle = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), handle, flags, nullptr);
    if (rc != SQLITE_OK) return rc;
    std::optional<StoreSalt> salt = ReadSalt(file);
    std::optional<PageKey> page = salt ? PageKeyFor(key, *salt) : std::nullopt;
    if (!page) return sqlite3_key(*handle, key.data(), static_cast<int>(key.size()));
    // "x'<64 hex digits of the key><32 of the salt>'": a raw key, used without a derivation.
    std::string spec = "x'" + ToHex(page->page.data(), page->page.size()) + ToHex(salt->data(), salt->size()) + "'";
    page->page.fill(0);
    rc = sqlite3_key(*handle, spec.data(), static_cast<int>(spec.size()));
    std::fill(spec.begin(), spec.end(), '\0');
    if (rc == SQLITE_OK && page->state == PageKey::kProven) return SQLITE_OK;
    if (rc == SQLITE_OK) {
        // A first connection with the key proves it by reading the schema.
        sqlite3_busy_timeout(*handle, 1000);  // our writes hold the store for milliseconds
        rc =
            ExecuteStatement(*handle, "SELECT count(*) FROM sqlite_master") == 0 ? SQLITE_OK : sqlite3_errcode(*handle);
        sqlite3_busy_timeout(*handle, 0);
        if (rc == SQLITE_OK) {
            SetPageKeyState(key, *salt, PageKey::kProven);
            return SQLITE_OK;
        }
        // A store that another program holds busy says nothing about the key.
        if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) SetPageKeyState(key, *salt, PageKey::kRefused);
    }
    // The library derives the key itself, on a new connection, as it always did.
    sqlite3_close(*handle);
    *handle = nullptr;
    rc = sqlite3_open_v2(file.c_str(), handle, flags, nullptr);
    if (rc != SQLITE_OK) return rc;
    return sqlite3_key(*handle, key.data(), static_cast<int>(key.size()));
}

}  // namespace

DatabaseKey DeriveStorePageKey(const DatabaseKey& passphrase, const StoreSalt& salt, int iterations) {
    iterations = std::max(1, iterations);
    std::uint8_t pad[SHA_CBLOCK];
    SHA_CTX inner, outer;
    for (auto [ctx, fill] : {std::pair{&inner, 0x36}, std::pair{&outer, 0x5c}}) {
        std::fill(std::begin(pad), std::end(pad), static_cast<std::uint8_t>(fill));
        for (std::size_t i = 0; i < passphrase.size(); ++i) pad[i] ^= passphrase[i];
        SHA1_Init(ctx);
        SHA1_Update(ctx, pad, sizeof pad);
    }
    std::uint8_t out[2 * SHA_DIGEST_LENGTH];
    // The two blocks are independent; the second on a thread of its own halves the wait.
    std::thread second;
    try {
        second = std::thread([&] { Pbkdf2Block(inner, outer, salt, 2, iterations, out + SHA_DIGEST_LENGTH); });
    } catch (const std::system_error&) {}
    Pbkdf2Block(inner, outer, salt, 1, iterations, out);
    if (second.joinable()) second.join();
    else Pbkdf2Block(inner, outer, salt, 2, iterations, out + SHA_DIGEST_LENGTH);
    DatabaseKey page{};
    std::copy(out, out + page.size(), page.begin());
    std::fill(std::begin(out), std::end(out), 0);
    std::fill(std::begin(pad), std::end(pad), 0);
    inner = outer = SHA_CTX{};
    return page;
}

int StorePageKeyDerivations() { return PageKeys().derivations.load(); }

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
    return OpenKeyed(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, key, handle) == SQLITE_OK ? 0 : -1;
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
int ClearAutoLogin(sqlite3* handle, const std::string& name) { return RunWithTexts(handle, kClearAutoLogin, {&name}); }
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

void PrepareLocalDatabaseKey() {
    // Joined when the program ends; the cache it fills is never destroyed.
    static struct Background {
        std::once_flag once;
        std::thread thread;
        ~Background() {
            if (thread.joinable()) thread.join();
        }
    } background;
    fs::path file = StoreFile();
    std::optional<StoreSalt> salt = file.empty() ? std::nullopt : ReadSalt(file);
    if (!salt) return;
    std::call_once(background.once, [&] {
        DatabaseKey key{};
        DeriveDatabaseKey(key);
        try {
            background.thread = std::thread([key, salt = *salt]() mutable {
                PageKeyFor(key, salt);
                key.fill(0);
            });
        } catch (const std::system_error&) {}
        key.fill(0);
    });
}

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
    int rc = OpenKeyed(file, SQLITE_OPEN_READWRITE, key, &db);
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

StoreCheck CheckLocalDatabase(const DatabaseKey& key) {
    fs::path file = StoreFile();
    return file.empty() ? StoreCheck{} : CheckDatabaseFile(file, key, AppFoldersExist());
}

StoreCheck CheckLocalDatabase() {
    DatabaseKey key{};
    DeriveDatabaseKey(key);
    StoreCheck check = CheckLocalDatabase(key);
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
