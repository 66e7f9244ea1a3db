// The store's page key is derived once per store and process and handed to SQLCipher as a raw
// key with its salt. The file stays what the library makes of the pass phrase alone: these
// tests make and read stores with the library's own keying on one side and ours on the other.
#include "store/LocalDatabase.h"

#include <gtest/gtest.h>

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/Settings.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ScopedEnv;
using vell::test::TempDir;
using vell::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// A store made and filled by the library alone, keyed with the pass phrase as earlier
// versions and the service's reader key it.
void MakeWithLibrary(const fs::path& file, const DatabaseKey& key, const std::string& name) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_key(db, key.data(), static_cast<int>(key.size())), SQLITE_OK);
    EXPECT_EQ(CreateUserTable(db), 0);
    EXPECT_EQ(AddUser(db, name, "pw", "1", "0", "1"), 0);
    sqlite3_close(db);
}

// The account names of a store, read by the library alone; empty when it cannot read them.
std::vector<std::string> NamesReadByLibrary(const fs::path& file, const DatabaseKey& key) {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_key(db, key.data(), static_cast<int>(key.size())) == SQLITE_OK)
        ListUserNames(db, names);
    sqlite3_close(db);
    return names;
}

// The same through OpenDatabaseFile; -1 in the first name when a read failed.
std::vector<std::string> NamesReadByUs(const fs::path& file, const DatabaseKey& key) {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    if (OpenDatabaseFile(file, key, &db) != 0 || ListUserNames(db, names) != 0) names = {"-1"};
    CloseLocalDatabase(db);
    return names;
}

StoreSalt SaltOf(const fs::path& file) {
    StoreSalt salt{};
    std::string bytes = vell::test::ReadFile(file);
    if (bytes.size() >= salt.size()) std::copy(bytes.begin(), bytes.begin() + salt.size(), salt.begin());
    return salt;
}

class StorePageKeyTest : public ::testing::Test {
protected:
    fs::path File(const std::string& name = "temp.db") const { return dir_.path() / name; }
    TempDir dir_;
    DatabaseKey key_ = DeriveDatabaseKey("page key test");
};

}  // namespace

TEST(StorePageKey, IsPbkdf2HmacSha1OfThePassphraseAndSalt) {
    struct Case {
        const char* passphrase;
        std::uint8_t saltByte;
        int iterations;
    };
    const std::vector<Case> cases = {
        {"mivqazle5826", 0x00, 1},  // no iteration after the first
        {"mivqazle5826", 0x5a, 2},
        {"other", 0xff, 1000},
        {"mivqazle5826", 0x11, 64000},  // SQLCipher 3's count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.passphrase) + ", " + std::to_string(c.iterations) + " iterations");
        DatabaseKey passphrase = DeriveDatabaseKey(c.passphrase);
        StoreSalt salt{};
        for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(c.saltByte + i * 7);
        DatabaseKey expected{};
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passphrase.data()),
                                         static_cast<int>(passphrase.size()), salt.data(),
                                         static_cast<int>(salt.size()), c.iterations,
                                         static_cast<int>(expected.size()), expected.data()),
                  1);
        EXPECT_EQ(DeriveStorePageKey(passphrase, salt, c.iterations), expected);
    }
}

TEST_F(StorePageKeyTest, ReadsAStoreTheLibraryMadeAndDerivesOnceForManyOpens) {
    MakeWithLibrary(File(), key_, "made@library.cn");
    const int before = StorePageKeyDerivations();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(NamesReadByUs(File(), key_), std::vector<std::string>{"made@library.cn"});
    EXPECT_EQ(StorePageKeyDerivations() - before, 1);
}

TEST_F(StorePageKeyTest, WhatWeWriteTheLibraryReadsWithThePassphrase) {
    // The first open makes the store (the library keys a new one), the second keys it with the
    // page key and writes.
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenDatabaseFile(File(), key_, &db), 0);
    EXPECT_EQ(CreateUserTable(db), 0);
    CloseLocalDatabase(db);
    db = nullptr;
    const int before = StorePageKeyDerivations();
    ASSERT_EQ(OpenDatabaseFile(File(), key_, &db), 0);
    EXPECT_EQ(AddUser(db, "written@us.cn", "pw", "0", "0", "0"), 0);
    CloseLocalDatabase(db);
    EXPECT_EQ(StorePageKeyDerivations() - before, 1);
    EXPECT_EQ(NamesReadByLibrary(File(), key_), std::vector<std::string>{"written@us.cn"});
}

TEST_F(StorePageKeyTest, AStoreReplacedAtTheSamePathIsReadWithItsOwnSalt) {
    MakeWithLibrary(File(), key_, "first@store.cn");
    EXPECT_EQ(NamesReadByUs(File(), key_), std::vector<std::string>{"first@store.cn"});
    StoreSalt first = SaltOf(File());
    // Moved aside as a damaged store is, and a new one made in its place.
    fs::rename(File(), File("temp.db.damaged"));
    MakeWithLibrary(File(), key_, "second@store.cn");
    ASSERT_NE(SaltOf(File()), first);
    EXPECT_EQ(NamesReadByUs(File(), key_), std::vector<std::string>{"second@store.cn"});
    EXPECT_EQ(NamesReadByUs(File("temp.db.damaged"), key_), std::vector<std::string>{"first@store.cn"});
}

TEST_F(StorePageKeyTest, AWrongPassphraseReadsNothingAndChangesNothing) {
    MakeWithLibrary(File(), key_, "kept@store.cn");
    const DatabaseKey wrong = DeriveDatabaseKey("not the right one");
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        ASSERT_EQ(OpenDatabaseFile(File(), wrong, &db), 0);  // keying is lazy: reads fail
        std::vector<std::string> names;
        EXPECT_EQ(ListUserNames(db, names), -1);
        EXPECT_EQ(AddUser(db, "x", "y", "0", "0", "0"), -1);
        CloseLocalDatabase(db);
    }
    EXPECT_EQ(NamesReadByUs(File(), key_), std::vector<std::string>{"kept@store.cn"});
    EXPECT_EQ(NamesReadByLibrary(File(), key_), std::vector<std::string>{"kept@store.cn"});
}

TEST_F(StorePageKeyTest, FilesThatAreNoStoreFailAsBefore) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"shorter than a salt", "0123456789"},
        {"a page of noise", std::string(1024, '\x5a')},
        {"a plain SQLite header", std::string("SQLite format 3\0", 16) + std::string(1008, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(File(c.what), c.bytes);
        EXPECT_EQ(NamesReadByUs(File(c.what), key_), std::vector<std::string>{"-1"});
        StoreCheck check = CheckDatabaseFile(File(c.what), key_, false);
        EXPECT_TRUE(check.damaged);
        EXPECT_EQ(vell::test::ReadFile(File(c.what)), c.bytes);  // looked at, never changed
    }
}

TEST_F(StorePageKeyTest, ThreadsOpeningOneStoreAtOnceShareOneDerivation) {
    MakeWithLibrary(File(), key_, "shared@store.cn");
    const int before = StorePageKeyDerivations();
    std::atomic<int> read{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (NamesReadByUs(File(), key_) == std::vector<std::string>{"shared@store.cn"}) ++read;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(read.load(), 4);
    EXPECT_EQ(StorePageKeyDerivations() - before, 1);
}

TEST_F(StorePageKeyTest, TheKeyPreparedAtStartServesTheFirstOpen) {
    ScopedEnv data("XDG_DATA_HOME", dir_.path().string());
    SetCurrentSettings(Settings{});
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    EXPECT_EQ(CreateUserTable(db), 0);
    EXPECT_EQ(AddUser(db, "early@store.cn", "pw", "0", "0", "0"), 0);
    CloseLocalDatabase(db);
    db = nullptr;

    const int before = StorePageKeyDerivations();
    PrepareLocalDatabaseKey();
    PrepareLocalDatabaseKey();  // a second call starts nothing
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    std::vector<std::string> names;
    EXPECT_EQ(ListUserNames(db, names), 0);
    CloseLocalDatabase(db);
    EXPECT_EQ(names, std::vector<std::string>{"early@store.cn"});
    EXPECT_EQ(StorePageKeyDerivations() - before, 1);
    EXPECT_FALSE(CheckLocalDatabase().damaged);
    EXPECT_EQ(StorePageKeyDerivations() - before, 1);
}
