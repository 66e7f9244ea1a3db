#include "CHorizontalLayoutUI.h"

#include <algorithm>

namespace vell {

std::string CHorizontalLayoutUI::GetClass() const { return "HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(const std::string& name) {
    if (name == "HorizontalLayout") return this;
    return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    m_nScrollRange = m_nScrollPos = 0;
    RECT inner = Inset(rc);

    std::vector<SIZE> sizes(m_items.size());
    int fixedTotal = 0, adjustable = 0, shown = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible() || item->IsFloat()) continue;
        RECT pad = item->GetPadding();
        sizes[i] = item->EstimateSize(SIZE{inner.Width(), inner.Height()});
        if (sizes[i].cx == 0)
            ++adjustable, fixedTotal += item->GetMinWidth();
        else
            fixedTotal += std::clamp(sizes[i].cx, item->GetMinWidth(), item->GetMaxWidth());
        fixedTotal += pad.left + pad.right;
        ++shown;
    }
    if (shown > 1) fixedTotal += (shown - 1) * m_iChildPadding;
    int room = inner.Width() - fixedTotal;
    int expand = adjustable > 0 ? std::max(0, room) / adjustable : 0;
    int remainder = adjustable > 0 ? std::max(0, room) - expand * adjustable : 0;

    int x = inner.left;
    int seen = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            SetFloatPos(static_cast<int>(i));
            continue;
        }
        RECT pad = item->GetPadding();
        SIZE sz = sizes[i];
        int width;
        if (sz.cx == 0) {
            width = item->GetMinWidth() + expand;
            if (++seen == adjustable) width += remainder;
            width = std::clamp(width, item->GetMinWidth(), item->GetMaxWidth());
        } else {
            width = std::clamp(sz.cx, item->GetMinWidth(), item->GetMaxWidth());
        }
        int avail = inner.Height() - pad.top - pad.bottom;
        int height = sz.cy == 0 ? avail : std::min(sz.cy, avail);
        height = std::max(0, height);
        x += pad.left;
        RECT r{x, inner.top + pad.top, x + width, inner.top + pad.top + height};
        item->SetPos(r, needInvalidate);
        x += width + pad.right + m_iChildPadding;
    }
}

}  // namespace vell
