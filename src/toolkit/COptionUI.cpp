/*
 * Option button that keeps a selected state on top of CButtonUI. Activate turns a click into a
 * selection change, and Selected keeps at most one option of a named group in the window's tree
 * selected. The paint overrides show the selected image and text colour.
 */
#include "COptionUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"

#include <vector>

namespace vell {

COptionUI::~COptionUI() = default;

std::string COptionUI::GetClass() const { return "OptionUI"; }

void* COptionUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CButtonUI::GetInterface(name);
}

bool COptionUI::IsSelected() const { return m_bSelected; }

void COptionUI::Selected(bool selected, bool sendNotify) {
    // Returning before any notification when the state is unchanged also stops the group
    // deselection below from recursing.
    if (m_bSelected == selected) return;
    m_bSelected = selected;
    Invalidate();
    if (selected && !m_sGroup.empty() && m_pManager && m_pManager->GetRoot()) {
        // The other options of the group give up their selection first.
        std::vector<COptionUI*> others;
        // Options are gathered during the walk and cleared after it, so the tree is not altered
        // while FindControl visits it; the others' "selectchanged" goes out before this option's.
        m_pManager->GetRoot()->FindControl(
            [&](CControlUI* c, void*) -> CControlUI* {
                auto* o = As<COptionUI>(c);
                if (o && o != this && o->GetGroup() == m_sGroup && o->IsSelected()) others.push_back(o);
                return nullptr;
            },
            nullptr, UIFIND_ALL);
        for (COptionUI* o : others) o->Selected(false, sendNotify);
    }
    if (sendNotify && m_pManager) m_pManager->SendNotify(this, "selectchanged");
}

std::string COptionUI::GetGroup() const { return m_sGroup; }
void COptionUI::SetGroup(const std::string& group) { m_sGroup = group; }
std::string COptionUI::GetSelectedImage() const { return m_sSelectedImage; }
void COptionUI::SetSelectedImage(const std::string& image) {
    m_sSelectedImage = image;
    Invalidate();
}
void COptionUI::SetSelectedTextColor(DWORD color) {
    m_dwSelectedTextColor = color;
    Invalidate();
}
DWORD COptionUI::GetSelectedTextColor() const { return m_dwSelectedTextColor; }

bool COptionUI::Activate() {
    // "click" goes out before the selection changes.
    if (!CButtonUI::Activate()) return false;
    // Clicking a group member that is already selected changes nothing; an option without a group
    // flips on each click.
    if (!m_sGroup.empty()) Selected(true);
    else Selected(!m_bSelected);
    return true;
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    CButtonUI::SetManager(manager, parent, init);
}

// Setting "selected" from markup never sends "selectchanged".
void COptionUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "group") SetGroup(value);
    else if (name == "selected") Selected(ParseBool(value), false);
    else if (name == "selectedimage") SetSelectedImage(value);
    else if (name == "selectedtextcolor") {
        if (auto c = ParseColor(value)) SetSelectedTextColor(*c);
    } else CButtonUI::SetAttribute(name, value);
}

void COptionUI::PaintStatusImage(UIRender& render) {
    // Falls back to the button's images when no selected image is set or drawing it fails.
    if (m_bSelected && !m_sSelectedImage.empty()) {
        // Pushed and hot images still show over a selected option when it has them.
        if ((m_uButtonState & UISTATE_PUSHED) && !m_sPushedImage.empty() && DrawImage(render, m_sPushedImage)) return;
        if (DrawImage(render, m_sSelectedImage)) return;
    }
    CButtonUI::PaintStatusImage(render);
}

void COptionUI::PaintText(UIRender& render) {
    if (m_bSelected && m_dwSelectedTextColor) {
        DWORD saved = m_dwTextColor;
        m_dwTextColor = m_dwSelectedTextColor;
        // The selected colour is swapped into m_dwTextColor around CLabelUI::PaintText, bypassing
        // CButtonUI::PaintText, and is restored afterwards.
        CLabelUI::PaintText(render);
        m_dwTextColor = saved;
        return;
    }
    CButtonUI::PaintText(render);
}

}  // namespace vell
