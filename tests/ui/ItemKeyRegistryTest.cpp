// The identity keys of list items without a window: made on first use, never given twice,
// and forgotten with their items.
#include <gtest/gtest.h>

#include <set>

#include "ui/ItemKeyRegistry.h"

using namespace vell;

TEST(ItemKeyRegistryTest, AnItemKeepsItsKeyAndAKeyNamesOnlyItsItem) {
    ItemKeyRegistry keys;
    int a = 0, b = 0;
    EXPECT_FALSE(keys.Has(&a));
    EXPECT_EQ(keys.Find(&a), 0u);
    const WPARAM ka = keys.KeyOf(&a);
    const WPARAM kb = keys.KeyOf(&b);
    EXPECT_NE(ka, 0u);
    EXPECT_NE(ka, kb);
    EXPECT_EQ(keys.KeyOf(&a), ka);
    EXPECT_EQ(keys.Find(&b), kb);
    EXPECT_EQ(keys.ItemOf(ka), &a);
    EXPECT_EQ(keys.ItemOf(kb), &b);
    EXPECT_EQ(keys.ItemOf(0), nullptr);
    EXPECT_EQ(keys.ItemOf(kb + 100), nullptr);
}

TEST(ItemKeyRegistryTest, AForgottenItemsKeyIsNeverGivenAgainEvenAtTheSameAddress) {
    ItemKeyRegistry keys;
    int items[3] = {};
    std::set<WPARAM> given;
    for (int round = 0; round < 3; ++round) {
        for (int& item : items) EXPECT_TRUE(given.insert(keys.KeyOf(&item)).second) << round;
        const WPARAM old = keys.Find(&items[1]);
        keys.Forget(&items[1]);
        // A late answer for the forgotten item finds nothing, not an item made since.
        EXPECT_EQ(keys.ItemOf(old), nullptr) << round;
        EXPECT_FALSE(keys.Has(&items[1]));
        EXPECT_EQ(keys.ItemOf(keys.Find(&items[0])), &items[0]);
        keys.Forget(&items[1]);  // forgetting twice is harmless
        keys.Clear();
        EXPECT_EQ(keys.ItemOf(old + 1), nullptr);
    }
    EXPECT_EQ(given.size(), 9u);
}
