/*
 * Row control for a CListUI that can hold child controls. It keeps its own index and its selected
 * and hot flags, and turns presses and double clicks into list selection and notifications. It
 * paints the owning list's row colours and images under its children, while the list drives
 * selection by calling Select on the old and new rows.
 */
#include "CListContainerElementUI.h"

#include "CListUI.h"
#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"

#include <algorithm>

namespace vell {

std::string CListContainerElementUI::GetClass() const { return "ListContainerElementUI"; }

void* CListContainerElementUI::GetInterface(const std::string& name) {
    // Answers to both its own interface name and the generic "ListItem", so code looking for any
    // list row finds it.
    if (name == kInterfaceName || name == "ListItem") return this;
    return CContainerUI::GetInterface(name);
}

// Only a direct parent that is a CListUI counts as owner; otherwise the row gets nullptr and then
// neither selects in a list nor paints list colours.
CListUI* CListContainerElementUI::GetOwner() const { return m_pParent ? As<CListUI>(m_pParent) : nullptr; }

int CListContainerElementUI::GetIndex() const { return m_iIndex; }
void CListContainerElementUI::SetIndex(int index) { m_iIndex = index; }
bool CListContainerElementUI::IsSelected() const { return m_bSelected; }

// Always returns true, repaints only when the flag changes, and leaves the list's current
// selection untouched.
bool CListContainerElementUI::Select(bool select) {
    if (m_bSelected == select) return true;
    m_bSelected = select;
    Invalidate();
    return true;
}

bool CListContainerElementUI::IsHot() const { return m_bHot; }

void CListContainerElementUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        if (IsEnabled()) {
            // Selection goes through the list, so the previously selected row is cleared and
            // "itemselect" goes out before this row's "itemclick".
            if (CListUI* owner = GetOwner()) owner->SelectItem(owner->GetItemIndex(this));
            if (m_pManager) m_pManager->SendNotify(this, "itemclick");
        }
        return;
    case UIEVENT_DBLCLICK:
        if (IsEnabled() && m_pManager) m_pManager->SendNotify(this, "itemactivate");
        return;
    // Button releases and mouse moves stop here and never reach CContainerUI::DoEvent.
    case UIEVENT_BUTTONUP: return;
    case UIEVENT_MOUSEENTER:
        if (!m_bHot) {
            m_bHot = true;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSELEAVE:
        if (m_bHot) {
            m_bHot = false;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE: return;
    default: break;
    }
    CContainerUI::DoEvent(event);
}

void CListContainerElementUI::DoPaint(UIRender& render, const RECT& paint) {
    RECT clip;
    // When the row lies outside the paint area nothing is drawn, children included.
    if (!IntersectRect(&clip, paint, m_rcItem)) return;
    if (CListUI* owner = GetOwner()) {
        DWORD color = owner->GetItemBkColor();
        std::string image;
        if (m_bSelected) {
            // A zero selected or hot colour keeps the plain row colour; selected wins over hot,
            // and a plain row gets no image.
            if (owner->GetItemSelectedBkColor()) color = owner->GetItemSelectedBkColor();
            image = owner->GetItemSelectedImage();
        } else if (m_bHot) {
            if (owner->GetItemHotBkColor()) color = owner->GetItemHotBkColor();
            image = owner->GetItemHotImage();
        }
        render.PushClip(clip);
        if (color) render.FillRect(m_rcItem, color);
        if (!image.empty()) render.DrawImage(m_rcItem, image);
        render.PopClip();
    }
    // Children draw within the clipped area after the background, so they appear over it.
    CContainerUI::DoPaint(render, clip);
}

void CListContainerElementUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "selected") {
        Select(ParseBool(value));
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

}  // namespace vell
