/*
 * Lays out a box's visible children one after another along its axis, with one code path for both
 * orientations through AxisView. A first pass measures each non-floating child and sums the room
 * the fixed ones need, plus padding and gaps. Children that estimate zero along the axis are
 * counted at their minimum and share whatever room is left. A vertical box may then give up width
 * to a scroll bar. A second pass places each child, clamped to its own limits, and places floating
 * children through SetFloatPos.
 */
#include "CBoxLayoutUI.h"

#include <algorithm>

namespace vell {

namespace {

// Sizes and padding of a child along the layout's axis ("main") and across it ("cross").
struct AxisView {
    // Chooses which component of a SIZE or RECT counts as the main axis; the other is the cross
    // axis.
    bool vertical;
    int Main(SIZE s) const { return vertical ? s.cy : s.cx; }
    int Cross(SIZE s) const { return vertical ? s.cx : s.cy; }
    int MainRoom(const RECT& rc) const { return vertical ? rc.Height() : rc.Width(); }
    int CrossRoom(const RECT& rc) const { return vertical ? rc.Width() : rc.Height(); }
    int MainStart(const RECT& rc) const { return vertical ? rc.top : rc.left; }
    int CrossStart(const RECT& rc) const { return vertical ? rc.left : rc.top; }
    int PadBefore(const RECT& pad) const { return vertical ? pad.top : pad.left; }
    int PadAfter(const RECT& pad) const { return vertical ? pad.bottom : pad.right; }
    int CrossPadBefore(const RECT& pad) const { return vertical ? pad.left : pad.top; }
    int CrossPadAfter(const RECT& pad) const { return vertical ? pad.right : pad.bottom; }
    int MinMain(CControlUI* c) const { return vertical ? c->GetMinHeight() : c->GetMinWidth(); }
    int MaxMain(CControlUI* c) const { return vertical ? c->GetMaxHeight() : c->GetMaxWidth(); }
    int MinCross(CControlUI* c) const { return vertical ? c->GetMinWidth() : c->GetMinHeight(); }
    int MaxCross(CControlUI* c) const { return vertical ? c->GetMaxWidth() : c->GetMaxHeight(); }
    // Builds a rectangle from main and cross coordinates, swapping them back to x and y for the
    // orientation.
    RECT Place(int mainPos, int mainSize, int crossPos, int crossSize) const {
        return vertical ? RECT{crossPos, mainPos, crossPos + crossSize, mainPos + mainSize}
                        : RECT{mainPos, crossPos, mainPos + mainSize, crossPos + crossSize};
    }
};

}  // namespace

void CBoxLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    const AxisView axis{m_axis == Axis::Vertical};
    // A horizontal box never scrolls, so any scroll state left from a vertical layout is cleared.
    if (!axis.vertical) m_nScrollRange = m_nScrollPos = 0;
    RECT inner = Inset(rc);

    // First pass: what the fixed children need, and how many share the rest.
    std::vector<SIZE> sizes(m_items.size());
    int fixedTotal = 0, adjustable = 0, shown = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible() || item->IsFloat()) continue;
        RECT pad = item->GetPadding();
        sizes[i] = item->EstimateSize(SIZE{inner.Width(), inner.Height()});
        // A zero main size marks a child that stretches; only its minimum is reserved here, so the
        // leftover room excludes it.
        if (axis.Main(sizes[i]) == 0) ++adjustable, fixedTotal += axis.MinMain(item);
        else fixedTotal += std::clamp(axis.Main(sizes[i]), axis.MinMain(item), axis.MaxMain(item));
        fixedTotal += axis.PadBefore(pad) + axis.PadAfter(pad);
        ++shown;
    }
    // Only gaps between neighbours count: three shown children add two paddings.
    if (shown > 1) fixedTotal += (shown - 1) * m_iChildPadding;

    if (axis.vertical) {
        // The scroll bar takes its width only when the content is taller than the room.
        ProcessScrollBar(inner, fixedTotal);
        // The clamp keeps inner from turning inside out when the box is narrower than the scroll
        // bar.
        if (m_nScrollRange > 0) inner.right = std::max(inner.left, inner.right - kScrollBarWidth);
    }

    int room = axis.MainRoom(inner) - fixedTotal;
    // The leftover room is split evenly, and a negative room gives nothing: room 103 with 3
    // stretching children gives expand 34 and remainder 1.
    int expand = adjustable > 0 ? std::max(0, room) / adjustable : 0;
    int remainder = adjustable > 0 ? std::max(0, room) - expand * adjustable : 0;

    // Scrolling shifts every child up by the scroll position.
    int pos = axis.MainStart(inner) - m_nScrollPos;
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
        int along;
        if (axis.Main(sz) == 0) {
            along = axis.MinMain(item) + expand;
            if (++seen == adjustable) along += remainder;  // the last one takes the rounding
            along = std::clamp(along, axis.MinMain(item), axis.MaxMain(item));
        } else {
            along = std::clamp(axis.Main(sz), axis.MinMain(item), axis.MaxMain(item));
        }
        int avail = axis.CrossRoom(inner) - axis.CrossPadBefore(pad) - axis.CrossPadAfter(pad);
        // A zero cross size stretches the child across the available room.
        int across = axis.Cross(sz) == 0 ? avail : std::min(axis.Cross(sz), avail);
        // Within the child's own limits as far as the room allows, and never negative.
        int least = std::min(axis.MinCross(item), avail);
        int most = std::max(0, std::min(axis.MaxCross(item), avail));
        // The minimum is tested first, so when it exceeds the room the child still gets the whole
        // room, never less.
        across = across < least ? least : most < across ? most : across;
        across = std::max(0, across);
        pos += axis.PadBefore(pad);
        item->SetPos(axis.Place(pos, along, axis.CrossStart(inner) + axis.CrossPadBefore(pad), across), needInvalidate);
        // The gap is added after every child, but after the last one pos is not used again.
        pos += along + axis.PadAfter(pad) + m_iChildPadding;
    }
}

}  // namespace vell
