/*
 * Vertical list that keeps one current selection index in step with its rows. Inserts and removals
 * shift or clear m_iCurSel and renumber each CListContainerElementUI, and SelectItem flips the old
 * and new rows' flags, scrolls and notifies. Arrow keys move the selection, and rows read the item
 * colours and images back from here when they paint.
 */
#include "CListUI.h"

#include "CListContainerElementUI.h"
#include "CPaintManagerUI.h"
#include "UIAttributes.h"

#include <algorithm>

namespace vell {

CListUI::CListUI() { m_bScrollEnabled = true; }

std::string CListUI::GetClass() const { return "ListUI"; }

void* CListUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CVerticalLayoutUI::GetInterface(name);
}

void CListUI::RenumberRows() {
    // The index is the position among all children, so a child that is not a row still takes up a
    // number.
    for (int i = 0; i < GetCount(); ++i)
        if (auto* row = As<CListContainerElementUI>(GetItemAt(i))) row->SetIndex(i);
}

bool CListUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CListUI::AddAt(CControlUI* control, int index) {
    if (!CVerticalLayoutUI::AddAt(control, index)) return false;
    // Inserting at or before the selection pushes it down: with selection 2, inserting at 1 makes
    // it 3. With no selection (-1) nothing changes.
    if (m_iCurSel >= index) ++m_iCurSel;
    RenumberRows();
    return true;
}

bool CListUI::Remove(CControlUI* control) { return RemoveAt(GetItemIndex(control)); }

bool CListUI::RemoveAt(int index) {
    if (!GetItemAt(index)) return false;
    // Removing the selected row leaves no selection and sends no notification; removing a row
    // above it shifts it up, so selection 4 with row 1 removed becomes 3.
    if (index == m_iCurSel) m_iCurSel = -1;
    else if (index < m_iCurSel) --m_iCurSel;
    if (!CVerticalLayoutUI::RemoveAt(index)) return false;
    RenumberRows();
    return true;
}

void CListUI::RemoveAll() {
    m_iCurSel = -1;
    CVerticalLayoutUI::RemoveAll();
}

int CListUI::GetCurSel() const { return m_iCurSel; }

bool CListUI::SelectItem(int index, bool takeFocus) {
    // Reselecting the current index succeeds without notifying; the accepted targets are -1 and 0
    // to count-1.
    if (index == m_iCurSel) return true;
    if (index >= GetCount()) return false;
    if (index < -1) return false;
    if (CControlUI* old = GetItemAt(m_iCurSel))
        if (auto* row = As<CListContainerElementUI>(old)) row->Select(false);
    int previous = m_iCurSel;
    m_iCurSel = index;
    // Clearing the selection sends no "itemselect".
    if (index < 0) return true;
    CControlUI* item = GetItemAt(index);
    if (auto* row = As<CListContainerElementUI>(item)) row->Select(true);
    EnsureVisible(index);
    if (takeFocus) item->SetFocus();
    // wParam carries the new index and lParam the previous one, which is -1 when nothing was
    // selected.
    if (m_pManager) m_pManager->SendNotify(this, "itemselect", static_cast<WPARAM>(index), previous);
    return true;
}

void CListUI::EnsureVisible(int index) {
    CControlUI* item = GetItemAt(index);
    if (!item || m_nScrollRange == 0) return;
    RECT inner = InnerRect();
    const RECT& pos = item->GetPos();
    // Scrolls only as far as needed: with the inner top at 100 and the row top at 80, the scroll
    // position moves back by 20. A row taller than the view is aligned by its top.
    if (pos.top < inner.top) SetScrollPos(SIZE{0, m_nScrollPos - (inner.top - pos.top)});
    else if (pos.bottom > inner.bottom) SetScrollPos(SIZE{0, m_nScrollPos + (pos.bottom - inner.bottom)});
}

DWORD CListUI::GetItemBkColor() const { return m_dwItemBkColor; }
DWORD CListUI::GetItemHotBkColor() const { return m_dwItemHotBkColor; }
DWORD CListUI::GetItemSelectedBkColor() const { return m_dwItemSelectedBkColor; }
std::string CListUI::GetItemHotImage() const { return m_sItemHotImage; }
std::string CListUI::GetItemSelectedImage() const { return m_sItemSelectedImage; }

void CListUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_KEYDOWN && GetCount() > 0) {
        switch (event.wParam) {
        // With no selection, both Up and Down select row 0; at either end the same index is
        // reselected, which does nothing.
        case VK_UP: SelectItem(std::max(0, m_iCurSel - 1)); return;
        case VK_DOWN: SelectItem(std::min(GetCount() - 1, m_iCurSel + 1)); return;
        default: break;
        }
    }
    CVerticalLayoutUI::DoEvent(event);
}

void CListUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "itembkcolor") {
        if (auto c = ParseColor(value)) m_dwItemBkColor = *c;
    } else if (name == "itemhotbkcolor") {
        if (auto c = ParseColor(value)) m_dwItemHotBkColor = *c;
    } else if (name == "itemselectedbkcolor") {
        if (auto c = ParseColor(value)) m_dwItemSelectedBkColor = *c;
    } else if (name == "itemhotimage") {
        m_sItemHotImage = value;
    } else if (name == "itemselectedimage") {
        m_sItemSelectedImage = value;
    } else {
        CVerticalLayoutUI::SetAttribute(name, value);
    }
    // Repaints after every attribute, including those handled by the base class; an unparsable
    // colour keeps the previous value.
    Invalidate();
}

}  // namespace vell
