/*
 * Keeps two maps that mirror each other, key to item and item to key, and a counter that only
 * grows. Forget and Clear drop both sides, and no key is handed out twice. 0 is never issued and
 * stands for no key.
 */
#include "ItemKeyRegistry.h"

namespace vell {

WPARAM ItemKeyRegistry::KeyOf(void* item) {
    if (auto it = keysByItem_.find(item); it != keysByItem_.end()) return it->second;
    const WPARAM key = nextKey_++;
    itemsByKey_[key] = item;
    keysByItem_[item] = key;
    return key;
}

void* ItemKeyRegistry::ItemOf(WPARAM key) const {
    auto it = itemsByKey_.find(key);
    return it == itemsByKey_.end() ? nullptr : it->second;
}

WPARAM ItemKeyRegistry::Find(void* item) const {
    auto it = keysByItem_.find(item);
    return it == keysByItem_.end() ? 0 : it->second;
}

void ItemKeyRegistry::Forget(void* item) {
    if (auto it = keysByItem_.find(item); it != keysByItem_.end()) {
        itemsByKey_.erase(it->second);
        keysByItem_.erase(it);
    }
}

void ItemKeyRegistry::Clear() {
    itemsByKey_.clear();
    keysByItem_.clear();
}

}  // namespace vell
