#pragma once
// Every stored user of a store, as the sign-in window reads them; each row must read as one.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "store/LocalDatabase.h"

namespace vell::test {

inline std::vector<StoredUser> StoredUsersOf(sqlite3* db) {
    std::vector<DatabaseRow> rows;
    EXPECT_EQ(ListUsers(db, rows), 0);
    std::vector<StoredUser> users;
    for (const DatabaseRow& row : rows) {
        std::optional<StoredUser> user = ReadStoredUser(row);
        EXPECT_TRUE(user.has_value());
        if (user) users.push_back(*user);
    }
    return users;
}

}  // namespace vell::test
