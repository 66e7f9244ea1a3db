/*
 * Holds child controls in m_items; their order is the paint order and, reversed under
 * UIFIND_TOP_FIRST, the hit-test order. Adding a child gives it the manager and this container as
 * parent. Removing one first takes focus away from its subtree, then either deletes it or detaches
 * it, depending on auto-destroy. SetPos gives each visible non-floating child the inner rectangle
 * less its padding, capped by its estimated size, and places floating children at their fixed
 * offsets. Vertical scrolling keeps a range and a position: InnerRect gives up a scroll bar strip
 * whenever the range is positive, and each change of position lays the children out again.
 */
#include "CContainerUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"

#include <algorithm>

namespace vell {

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    // Children go first, while this container still exists for them to look at.
    if (m_bAutoDestroy)
        for (CControlUI* item : m_items) delete item;
    m_items.clear();
}

std::string CContainerUI::GetClass() const { return "ContainerUI"; }

void* CContainerUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    // Negative or past-the-end indexes give nullptr. Remove relies on this by passing
    // GetItemIndex's -1 straight through.
    if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
    return m_items[index];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
    auto it = std::find(m_items.begin(), m_items.end(), control);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

// The index refers to the list after the control has been taken out. For example, moving A to 2 in
// [A,B,C] gives [B,C] and then [B,C,A]. The index must be below the count, so a move can never go
// past the last place.
bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
    int old = GetItemIndex(control);
    if (old < 0 || index < 0 || index >= static_cast<int>(m_items.size())) return false;
    m_items.erase(m_items.begin() + old);
    m_items.insert(m_items.begin() + index, control);
    NeedUpdate();
    return true;
}

int CContainerUI::GetCount() const { return static_cast<int>(m_items.size()); }

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
    // Rejects null, an index outside 0..count, and a control already held. An index equal to the
    // count appends.
    if (!control || index < 0 || index > GetCount() || GetItemIndex(control) >= 0) return false;
    // With a manager the child is attached and initialised through InitControls. Without one, only
    // the parent is recorded, because init is false.
    if (m_pManager) m_pManager->InitControls(control, this);
    else control->SetManager(nullptr, this, false);
    // A child added to a hidden container starts internally hidden, so its IsVisible agrees with
    // its ancestors.
    if (!IsVisible()) control->SetInternVisible(false);
    m_items.insert(m_items.begin() + index, control);
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* control) { return RemoveAt(GetItemIndex(control)); }

// A focused control that leaves the window gives the focus up first, as a hidden one does: it
// stops its caret and text input, and the window is told "killfocus" while the control exists.
// Without this a control kept by its owner would come back still marked as focused.
void CContainerUI::ReleaseFocusWithin(CControlUI* control) {
    if (!m_pManager || !control) return;
    // Searches the whole subtree, including the control itself, for any control flagged as
    // focused.
    CControlUI* focused = control->FindControl(
        [](CControlUI* c, void*) -> CControlUI* { return c->IsFocused() ? c : nullptr; }, nullptr, UIFIND_ALL);
    // RemoveAll passes this container, and focus held by the container itself is left alone.
    if (focused && focused != this) m_pManager->SetFocus(nullptr);
}

bool CContainerUI::RemoveAt(int index) {
    CControlUI* item = GetItemAt(index);
    if (!item) return false;
    ReleaseFocusWithin(item);
    // The "killfocus" handler may have changed the items, or removed this one itself.
    index = GetItemIndex(item);
    if (index < 0) return true;
    // Redrawn while the item is still attached, so its area is clipped through the parent chain.
    item->Invalidate();
    m_items.erase(m_items.begin() + index);
    if (m_bAutoDestroy) {
        delete item;
    } else {
        // The item lives on with its owner, outside any window.
        if (m_pManager) m_pManager->ReapObjects(item);
        // A null parent also means Init does not run here; a later Add attaches the item again.
        item->SetManager(nullptr, nullptr, false);
    }
    NeedUpdate();
    return true;
}

void CContainerUI::RemoveAll() {
    ReleaseFocusWithin(this);
    Invalidate();
    // The list is swapped out first, so m_items is already empty while children are deleted or
    // detached.
    std::vector<CControlUI*> items;
    items.swap(m_items);
    for (CControlUI* item : items) {
        if (m_bAutoDestroy) {
            delete item;
        } else {
            if (m_pManager) m_pManager->ReapObjects(item);
            item->SetManager(nullptr, nullptr, false);
        }
    }
    // The range is left to the next layout, which NeedUpdate requests.
    m_nScrollPos = 0;
    NeedUpdate();
}

bool CContainerUI::IsAutoDestroy() const { return m_bAutoDestroy; }
void CContainerUI::SetAutoDestroy(bool autoDestroy) { m_bAutoDestroy = autoDestroy; }
RECT CContainerUI::GetInset() const { return m_rcInset; }
void CContainerUI::SetInset(RECT inset) {
    m_rcInset = inset;
    NeedUpdate();
}
int CContainerUI::GetChildPadding() const { return m_iChildPadding; }
void CContainerUI::SetChildPadding(int padding) {
    // Negative padding becomes 0.
    m_iChildPadding = std::max(0, padding);
    NeedUpdate();
}
bool CContainerUI::IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
void CContainerUI::SetMouseChildEnabled(bool enabled) { m_bMouseChildEnabled = enabled; }

void CContainerUI::EnableScrollBar(bool enable) {
    if (m_bScrollEnabled == enable) return;
    m_bScrollEnabled = enable;
    // Turning scrolling off clears the range too, so InnerRect gets the scroll bar strip's width
    // back.
    if (!enable) m_nScrollPos = m_nScrollRange = 0;
    NeedUpdate();
}
bool CContainerUI::IsScrollBarEnabled() const { return m_bScrollEnabled; }
// Only vertical scrolling exists, so cx is always 0.
SIZE CContainerUI::GetScrollPos() const { return SIZE{0, m_nScrollPos}; }
SIZE CContainerUI::GetScrollRange() const { return SIZE{0, m_nScrollRange}; }

void CContainerUI::SetScrollPos(SIZE pos) {
    // Clamped into 0..range. With a range of 200, asking for 250 gives 200 and asking for -10
    // gives 0. An unchanged position does nothing.
    int y = std::clamp(pos.cy, 0, m_nScrollRange);
    if (y == m_nScrollPos) return;
    m_nScrollPos = y;
    // Moving the content is a new layout of the children at the same size; the rows that
    // moved are drawn again, the thumb has to be asked for.
    SetPos(m_rcItem, true);
    InvalidateScrollBar();
}

void CContainerUI::LineUp() { SetScrollPos(SIZE{0, m_nScrollPos - m_nScrollStep}); }
void CContainerUI::LineDown() { SetScrollPos(SIZE{0, m_nScrollPos + m_nScrollStep}); }
// A page is the inner height less one step, and at least 1. For example, an inner height of 300
// with a step of 30 moves by 270, so one line from the old view stays in sight.
void CContainerUI::PageUp() { SetScrollPos(SIZE{0, m_nScrollPos - std::max(1, InnerRect().Height() - m_nScrollStep)}); }
void CContainerUI::PageDown() {
    SetScrollPos(SIZE{0, m_nScrollPos + std::max(1, InnerRect().Height() - m_nScrollStep)});
}
void CContainerUI::HomeUp() { SetScrollPos(SIZE{0, 0}); }
void CContainerUI::EndDown() { SetScrollPos(SIZE{0, m_nScrollRange}); }
int CContainerUI::GetScrollStep() const { return m_nScrollStep; }
// Steps below 1 become 1, so line scrolling always moves.
void CContainerUI::SetScrollStep(int step) { m_nScrollStep = std::max(1, step); }

void CContainerUI::SetVisible(bool visible) {
    // An unchanged flag returns early, so the children are not touched.
    if (m_bVisible == visible) return;
    CControlUI::SetVisible(visible);
    // Children get the container's effective visibility, so hiding a container hides every
    // descendant without changing their own flags.
    for (CControlUI* item : m_items) item->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    for (CControlUI* item : m_items) item->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
    Invalidate();
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    // Children are attached before the container, with this container as their parent.
    for (CControlUI* item : m_items) item->SetManager(manager, this, init);
    CControlUI::SetManager(manager, parent, init);
}

RECT CContainerUI::Inset(RECT rc) const {
    RECT inner{rc.left + m_rcInset.left, rc.top + m_rcInset.top, rc.right - m_rcInset.right,
               rc.bottom - m_rcInset.bottom};
    // An inset wider or taller than the rectangle collapses it to zero size at its left or top
    // edge.
    if (inner.right < inner.left) inner.right = inner.left;
    if (inner.bottom < inner.top) inner.bottom = inner.top;
    return inner;
}

RECT CContainerUI::InnerRect() const {
    RECT rc = Inset(m_rcItem);
    // The strip is taken from the right only while there is something to scroll. For example, 200
    // wide with an inset of 10 on each side and a positive range gives an inner width of 172.
    if (m_nScrollRange > 0) rc.right = std::max(rc.left, rc.right - kScrollBarWidth);
    return rc;
}

void CContainerUI::SetFloatPos(int index) {
    CControlUI* item = GetItemAt(index);
    if (!item || !item->IsVisible()) return;
    SIZE xy = item->GetFixedXY();
    SIZE sz{item->GetFixedWidth(), item->GetFixedHeight()};
    // Offsets are from the outer rectangle, so floating children ignore the inset.
    RECT rc{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + sz.cx, m_rcItem.top + xy.cy + sz.cy};
    item->SetPos(rc);
}

void CContainerUI::ProcessScrollBar(RECT rc, int contentHeight) {
    int visible = rc.Height();
    // For example, 500 of content in 300 of room gives a range of 200. With scrolling off the
    // range is always 0.
    int range = m_bScrollEnabled ? std::max(0, contentHeight - visible) : 0;
    // A change of range adds, removes or resizes the scroll bar and narrows or widens InnerRect,
    // so the whole container is redrawn.
    if (range != m_nScrollRange) Invalidate();
    m_nScrollRange = range;
    // Content that shrinks pulls the position back inside the new range.
    m_nScrollPos = std::clamp(m_nScrollPos, 0, m_nScrollRange);
}

void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    // Computed after the base has stored rc, so it reflects the new size and the current scroll
    // range.
    RECT inner = InnerRect();
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        RECT pad = item->GetPadding();
        RECT r{inner.left + pad.left, inner.top + pad.top, inner.right - pad.right, inner.bottom - pad.bottom};
        // A positive estimated size caps the child; zero fills the room. For example, 300 of inner
        // width with a fixed width of 120 gives 120, and a fixed width of 500 is capped at 300.
        SIZE fixed = item->EstimateSize(SIZE{r.Width(), r.Height()});
        if (fixed.cx > 0) r.right = std::min(r.right, r.left + fixed.cx);
        if (fixed.cy > 0) r.bottom = std::min(r.bottom, r.top + fixed.cy);
        item->SetPos(r, needInvalidate);
    }
}

void CContainerUI::DoEvent(TEventUI& event) {
    if (m_bScrollEnabled && m_nScrollRange > 0) {
        switch (event.Type) {
        case UIEVENT_SCROLLWHEEL: {
            // The wheel's signed delta travels in wParam; the cast through intptr_t keeps its
            // sign. For example, a delta of 240 with WHEEL_DELTA 120 scrolls two lines, and any
            // smaller delta still scrolls one.
            int delta = static_cast<int>(static_cast<std::intptr_t>(event.wParam));
            int lines = std::max(1, std::abs(delta) / WHEEL_DELTA);
            for (int i = 0; i < lines; ++i) delta > 0 ? LineUp() : LineDown();
            return;
        }
        case UIEVENT_BUTTONDOWN:
            // A press at or right of the scroll bar strip starts a drag. The pointer's y and the
            // position at that moment are kept as the drag origin.
            if (event.ptMouse.x >= ScrollBarRect().left) {
                m_bScrollDragging = true;
                InvalidateScrollBar();
                m_nScrollDragStartY = event.ptMouse.y;
                m_nScrollDragStartPos = m_nScrollPos;
                return;
            }
            break;
        case UIEVENT_MOUSEMOVE:
            if (m_bScrollDragging) {
                RECT inner = InnerRect();
                int track = std::max(1, inner.Height());
                int content = track + m_nScrollRange;
                // Pointer travel is scaled from track pixels to content pixels. For example, a 300
                // track with a range of 600 means 900 of content, so moving 10 pixels scrolls 30.
                // The integer division truncates.
                int moved = (event.ptMouse.y - m_nScrollDragStartY) * content / track;
                SetScrollPos(SIZE{0, m_nScrollDragStartPos + moved});
                return;
            }
            break;
        case UIEVENT_BUTTONUP:
            if (m_bScrollDragging) {
                m_bScrollDragging = false;
                InvalidateScrollBar();
                return;
            }
            break;
        case UIEVENT_KEYDOWN:
            // These keys scroll only while there is a range; otherwise they go to the base.
            switch (event.wParam) {
            case VK_UP: LineUp(); return;
            case VK_DOWN: LineDown(); return;
            case VK_PRIOR: PageUp(); return;
            case VK_NEXT: PageDown(); return;
            case VK_HOME: HomeUp(); return;
            case VK_END: EndDown(); return;
            default: break;
            }
            break;
        default: break;
        }
    }
    // The base handles focus and timers and passes everything else up, so events a child does not
    // use reach this container's scrolling.
    CControlUI::DoEvent(event);
}

void CContainerUI::DoPaint(UIRender& render, const RECT& paint) {
    RECT clip;
    if (!IntersectRect(&clip, paint, m_rcItem)) return;
    // Background, images, text and border are drawn within the visible part only.
    CControlUI::DoPaint(render, clip);
    if (m_items.empty()) return;
    RECT inner = InnerRect();
    RECT innerClip;
    // When the paint area misses the inner rectangle, floating children are still painted.
    bool innerVisible = IntersectRect(&innerClip, clip, inner);
    for (CControlUI* item : m_items) {
        if (!item->IsVisible()) continue;
        RECT itemClip;
        if (item->IsFloat()) {
            // Floating children may cover the inset, never leave the container.
            render.PushClip(clip);
            if (IntersectRect(&itemClip, clip, item->GetPos())) item->DoPaint(render, clip);
            render.PopClip();
        } else if (innerVisible && IntersectRect(&itemClip, innerClip, item->GetPos())) {
            render.PushClip(innerClip);
            item->DoPaint(render, innerClip);
            render.PopClip();
        }
    }
    // Drawn last so it sits on top of the children.
    if (m_nScrollRange > 0) PaintScrollBar(render);
}

RECT CContainerUI::ScrollBarRect() const {
    RECT inner = InnerRect();
    // The strip lies in the width InnerRect gave up when the range became positive.
    return RECT{inner.right, inner.top, inner.right + kScrollBarWidth, inner.bottom};
}

void CContainerUI::InvalidateScrollBar() {
    // Nothing is drawn when there is no scroll bar, so there is nothing to redraw.
    if (!m_pManager || !IsVisible() || m_nScrollRange <= 0) return;
    RECT rc = ScrollBarRect();
    if (!IntersectRect(&rc, rc, m_rcItem)) return;
    // Clipped by every ancestor, as in CControlUI::Invalidate.
    for (CControlUI* p = GetParent(); p; p = p->GetParent())
        if (!IntersectRect(&rc, rc, p->GetPos())) return;
    m_pManager->Invalidate(rc);
}

void CContainerUI::PaintScrollBar(UIRender& render) {
    RECT track = ScrollBarRect();
    int trackHeight = std::max(1, track.Height());
    int content = trackHeight + m_nScrollRange;
    // The thumb is proportional to the visible share of the content, at least 20 and no taller
    // than the track. For example, a 300 track with a range of 600 gives 300*300/900 = 100, while
    // a range of 6000 gives 14, raised to 20.
    int thumbHeight = std::max(20, trackHeight * trackHeight / content);
    thumbHeight = std::min(thumbHeight, trackHeight);
    // The thumb's top moves over the track's spare height in step with the position. For example,
    // a 300 track, a 100 thumb and position 300 of 600 put it 100 below the track's top.
    int thumbTop = track.top + (trackHeight - thumbHeight) * m_nScrollPos / std::max(1, m_nScrollRange);
    render.FillRect(track, 0x14000000);
    RECT thumb{track.left + 1, thumbTop, track.right - 1, thumbTop + thumbHeight};
    // The thumb is darker while it is being dragged.
    render.DrawRoundRect(thumb, 3, m_bScrollDragging ? 0xA0000000 : 0x60000000);
}

void CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "inset") {
        // A value that does not parse is ignored and the current setting stays.
        if (auto rc = ParseRect(value)) SetInset(*rc);
    } else if (name == "childpadding") {
        if (auto n = ParseInt(value)) SetChildPadding(*n);
    } else if (name == "mousechild") {
        SetMouseChildEnabled(ParseBool(value));
    } else if (name == "vscrollbar") {
        EnableScrollBar(ParseBool(value));
    } else if (name == "scrollstep") {
        if (auto n = ParseInt(value)) SetScrollStep(*n);
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

CControlUI* CContainerUI::FindControl(const FindControlProc& proc, void* data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    // In a hit test, data points to the POINT being tested.
    POINT pt = (flags & UIFIND_HITTEST) ? *static_cast<POINT*>(data) : POINT{};
    if ((flags & UIFIND_HITTEST) && !m_rcItem.Contains(pt)) return nullptr;
    // With UIFIND_ME_FIRST the container is tested before its children, and the final base call is
    // skipped so it is not tested twice.
    if (flags & UIFIND_ME_FIRST) {
        if (CControlUI* c = CControlUI::FindControl(proc, data, flags)) return c;
    }
    // With mouse-children off, a hit test stops at the container and never reaches its children.
    if (!(flags & UIFIND_HITTEST) || m_bMouseChildEnabled) {
        RECT inner = InnerRect();
        auto visit = [&](CControlUI* item) -> CControlUI* {
            // Scrolled-away rows lie outside the inner rectangle and cannot be hit.
            if ((flags & UIFIND_HITTEST) && !item->IsFloat() && !inner.Contains(pt)) return nullptr;
            return item->FindControl(proc, data, flags);
        };
        // Later children are painted on top, so the top-first search walks the list backwards.
        if (flags & UIFIND_TOP_FIRST) {
            for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
                if (CControlUI* c = visit(*it)) return c;
        } else {
            for (CControlUI* item : m_items)
                if (CControlUI* c = visit(item)) return c;
        }
    }
    if (flags & UIFIND_ME_FIRST) return nullptr;
    // Without UIFIND_ME_FIRST the container itself is tried only after all its children.
    return CControlUI::FindControl(proc, data, flags);
}

CControlUI* CContainerUI::FindSubControl(const std::string& name) {
    CControlUI* self = this;
    // The container itself is excluded, and the search is depth-first in item order, so the first
    // matching descendant wins.
    return FindControl(
        [&](CControlUI* c, void*) -> CControlUI* { return c != self && c->GetName() == name ? c : nullptr; }, nullptr,
        UIFIND_ALL);
}

}  // namespace vell
