/*
 * Rectangle set operations and read access to dropped-file lists, treating null or out-of-range
 * input as empty.
 */
#include "UIDefs.h"

#include <algorithm>

namespace vell {

bool IntersectRect(RECT* out, const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // An empty intersection is normalised to the all-zero rectangle; out may be null when only the
    // result is wanted.
    if (r.IsEmpty()) r = RECT{};
    if (out) *out = r;
    return !r.IsEmpty();
}

RECT UnionRect(const RECT& a, const RECT& b) {
    // Empty operands are ignored rather than stretching the union to them.
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

bool PtInRect(const RECT& rc, POINT pt) { return rc.Contains(pt); }

UINT DragQueryFileCount(HDROP drop) { return drop ? static_cast<UINT>(drop->files.size()) : 0; }

std::string DragQueryFilePath(HDROP drop, UINT index) {
    if (!drop || index >= drop->files.size()) return {};
    return drop->files[index];
}

void DragFinish(HDROP) {}

}  // namespace vell
