#pragma once
// The identity keys of list items. A task carries an item only as its key; the window finds
// the item of a key again when the task's answer comes, and a key never names another item,
// however many come and go. Pure state: items are only addresses here.
#include <map>

#include "platform/WinTypes.h"

namespace vell {

class ItemKeyRegistry {
public:
    // The item's key, made on first use; never 0.
    WPARAM KeyOf(void* item);
    // The item of a key, or nullptr once it was forgotten (or never given).
    void* ItemOf(WPARAM key) const;
    // Whether the item has a key now.
    bool Has(void* item) const { return keysByItem_.count(item) != 0; }
    // The key of the item, or 0 when it has none; makes none.
    WPARAM Find(void* item) const;
    void Forget(void* item);
    // Forgets every item; keys given before are never given again.
    void Clear();

private:
    std::map<WPARAM, void*> itemsByKey_;
    std::map<void*, WPARAM> keysByItem_;
    WPARAM nextKey_ = 1;
};

}  // namespace vell
