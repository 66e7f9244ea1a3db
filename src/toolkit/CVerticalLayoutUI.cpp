#include "CVerticalLayoutUI.h"

#include <algorithm>

namespace vell {

std::string CVerticalLayoutUI::GetClass() const { return "VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(const std::string& name) {
    if (name == "VerticalLayout") return this;
    return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    RECT inner = Inset(rc);

    // First pass: what the fixed children need, and how many share the rest.
    struct Entry { SIZE size; };
    std::vector<Entry> sizes(m_items.size());
    int fixedTotal = 0, adjustable = 0, shown = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible() || item->IsFloat()) continue;
        RECT pad = item->GetPadding();
        sizes[i].size = item->EstimateSize(SIZE{inner.Width(), inner.Height()});
        if (sizes[i].size.cy == 0)
            ++adjustable, fixedTotal += item->GetMinHeight();
        else
            fixedTotal += std::clamp(sizes[i].size.cy, item->GetMinHeight(), item->GetMaxHeight());
        fixedTotal += pad.top + pad.bottom;
        ++shown;
    }
    if (shown > 1) fixedTotal += (shown - 1) * m_iChildPadding;

    // The scroll bar takes its width only when the content is taller than the room.
    ProcessScrollBar(inner, fixedTotal);
    if (m_nScrollRange > 0) inner.right = std::max(inner.left, inner.right - kScrollBarWidth);

    int room = inner.Height() - fixedTotal;
    int expand = adjustable > 0 ? std::max(0, room) / adjustable : 0;
    int remainder = adjustable > 0 ? std::max(0, room) - expand * adjustable : 0;

    int y = inner.top - m_nScrollPos;
    int seen = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            SetFloatPos(static_cast<int>(i));
            continue;
        }
        RECT pad = item->GetPadding();
        SIZE sz = sizes[i].size;
        int height;
        if (sz.cy == 0) {
            height = item->GetMinHeight() + expand;
            if (++seen == adjustable) height += remainder;  // the last one takes the rounding
            height = std::clamp(height, item->GetMinHeight(), item->GetMaxHeight());
        } else {
            height = std::clamp(sz.cy, item->GetMinHeight(), item->GetMaxHeight());
        }
        int avail = inner.Width() - pad.left - pad.right;
        int width = sz.cx == 0 ? avail : std::min(sz.cx, avail);
        width = std::clamp(width, std::min(item->GetMinWidth(), avail), std::max(0, std::min(item->GetMaxWidth(), avail)));
        y += pad.top;
        RECT r{inner.left + pad.left, y, inner.left + pad.left + width, y + height};
        item->SetPos(r, needInvalidate);
        y += height + pad.bottom + m_iChildPadding;
    }
}

}  // namespace vell
