/*
 * A container that shows only its selected child and keeps that child's index in m_iCurSel. The
 * index is -1 while there are no pages. Adding and removing pages shift the index so it keeps
 * naming the same page. Selecting a page hides the others, asks for a new layout and sends
 * "tabselect" with the new index in wParam and the old one in lParam.
 */
#include "CTabLayoutUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"

namespace vell {

std::string CTabLayoutUI::GetClass() const { return "TabLayoutUI"; }

void* CTabLayoutUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
    if (!CContainerUI::AddAt(control, index)) return false;
    // The first page added becomes the selected one. Inserting at or before the selection moves it
    // on one place, e.g. selection 2 with an insert at 1 gives selection 3.
    if (m_iCurSel < 0) {
        m_iCurSel = index;
    } else if (index <= m_iCurSel) {
        ++m_iCurSel;
    }
    control->SetVisible(index == m_iCurSel);
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
    int index = GetItemIndex(control);
    if (index < 0) return false;
    bool wasSelected = index == m_iCurSel;
    if (!CContainerUI::RemoveAt(index)) return false;
    if (GetCount() == 0) {
        m_iCurSel = -1;
    } else if (wasSelected) {
        // Clearing the selection stops SelectItem from returning early when the next page lands on
        // the same index. The page after the removed one takes its place, or the new last page
        // when the last one was removed; "tabselect" then reports -1 as the old index.
        m_iCurSel = -1;
        SelectItem(index < GetCount() ? index : GetCount() - 1);
    } else if (index < m_iCurSel) {
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll() {
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

int CTabLayoutUI::GetCurSel() const { return m_iCurSel; }

bool CTabLayoutUI::SelectItem(int index) {
    if (index < 0 || index >= GetCount()) return false;
    if (index == m_iCurSel) return true;
    int old = m_iCurSel;
    m_iCurSel = index;
    for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == index);
    NeedUpdate();
    if (m_pManager) m_pManager->SendNotify(this, "tabselect", static_cast<WPARAM>(index), old);
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control) { return SelectItem(GetItemIndex(control)); }

void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) { CContainerUI::SetPos(rc, needInvalidate); }

void CTabLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "selectedid") {
        if (auto n = ParseInt(value)) SelectItem(*n);
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

}  // namespace vell
