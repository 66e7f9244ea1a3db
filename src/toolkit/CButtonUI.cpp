/*
 * Turns mouse and keyboard events into UISTATE_* bits in m_uButtonState, and painting reads those
 * bits to choose an image and a text colour. A press inside the button sets pushed and captured.
 * While captured, moving the mouse sets or clears pushed depending on whether the pointer is
 * inside. A release clears both bits and activates only if it lands inside. Activate sends "click"
 * through the manager once the base visibility and enabled check passes. Events the button does
 * not consume go to the label base.
 */
#include "CButtonUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"

namespace vell {

// Buttons start with their text on one line, centred both ways.
CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

std::string CButtonUI::GetClass() const { return "ButtonUI"; }

void* CButtonUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CLabelUI::GetInterface(name);
}

// The base returns false while the button is hidden or disabled, so no "click" is sent then.
bool CButtonUI::Activate() {
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, "click");
    return true;
}

void CButtonUI::SetEnabled(bool enabled) {
    CLabelUI::SetEnabled(enabled);
    // Clearing every bit, captured included, means a release after the button was disabled
    // mid-press neither clicks nor leaves it drawn hot or pushed.
    if (!enabled) m_uButtonState = 0;
}

std::string CButtonUI::GetNormalImage() const { return m_sNormalImage; }
void CButtonUI::SetNormalImage(const std::string& image) {
    m_sNormalImage = image;
    Invalidate();
}
std::string CButtonUI::GetHotImage() const { return m_sHotImage; }
void CButtonUI::SetHotImage(const std::string& image) {
    m_sHotImage = image;
    Invalidate();
}
std::string CButtonUI::GetPushedImage() const { return m_sPushedImage; }
void CButtonUI::SetPushedImage(const std::string& image) {
    m_sPushedImage = image;
    Invalidate();
}
std::string CButtonUI::GetFocusedImage() const { return m_sFocusedImage; }
void CButtonUI::SetFocusedImage(const std::string& image) {
    m_sFocusedImage = image;
    Invalidate();
}
std::string CButtonUI::GetDisabledImage() const { return m_sDisabledImage; }
void CButtonUI::SetDisabledImage(const std::string& image) {
    m_sDisabledImage = image;
    Invalidate();
}
void CButtonUI::SetHotTextColor(DWORD color) { m_dwHotTextColor = color; }
DWORD CButtonUI::GetHotTextColor() const { return m_dwHotTextColor; }
void CButtonUI::SetPushedTextColor(DWORD color) { m_dwPushedTextColor = color; }
DWORD CButtonUI::GetPushedTextColor() const { return m_dwPushedTextColor; }
UINT CButtonUI::GetButtonState() const { return m_uButtonState; }

void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_KEYDOWN:
        // Only Space and Enter, and only while keyboard input is enabled; other keys fall through
        // to the label.
        if (IsKeyboardEnabled() && (event.wParam == VK_SPACE || event.wParam == VK_RETURN)) {
            Activate();
            return;
        }
        break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        // A double click arrives in place of the second press, so it is handled the same way and
        // the second click of a quick pair also clicks. A press outside is still consumed and
        // never reaches the label.
        if (m_rcItem.Contains(event.ptMouse) && IsEnabled()) {
            m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        // Nothing happens unless the press started here. Dragging out clears pushed and dragging
        // back sets it again; a redraw is asked for only when the bits actually changed.
        if (m_uButtonState & UISTATE_CAPTURED) {
            UINT old = m_uButtonState;
            if (m_rcItem.Contains(event.ptMouse)) m_uButtonState |= UISTATE_PUSHED;
            else m_uButtonState &= ~UISTATE_PUSHED;
            if (old != m_uButtonState) Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uButtonState & UISTATE_CAPTURED) {
            // Taken before the bits are cleared, so the click decision uses where the pointer was
            // released.
            bool inside = m_rcItem.Contains(event.ptMouse);
            m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            // Last: the click handler may delete this button.
            if (inside) Activate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        // A disabled button never becomes hot. Leave clears the hot bit only if it was set.
        if (IsEnabled()) {
            m_uButtonState |= UISTATE_HOT;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSELEAVE:
        if (m_uButtonState & UISTATE_HOT) {
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
        }
        return;
    default: break;
    }
    CLabelUI::DoEvent(event);
}

void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "normalimage") SetNormalImage(value);
    else if (name == "hotimage") SetHotImage(value);
    else if (name == "pushedimage") SetPushedImage(value);
    else if (name == "focusedimage") SetFocusedImage(value);
    else if (name == "disabledimage") SetDisabledImage(value);
    else if (name == "hottextcolor") {
        // A value that does not parse as a colour leaves the current colour unchanged.
        if (auto c = ParseColor(value)) SetHotTextColor(*c);
    } else if (name == "pushedtextcolor") {
        if (auto c = ParseColor(value)) SetPushedTextColor(*c);
    } else CLabelUI::SetAttribute(name, value);
}

void CButtonUI::PaintStatusImage(UIRender& render) {
    // The most specific state that has an image wins; the normal image otherwise.
    if (!IsEnabled()) {
        // If the state image is set but fails to draw, painting falls through to the normal image.
        // For example, a pushed button whose pushed image cannot be drawn shows its normal image.
        if (!m_sDisabledImage.empty() && DrawImage(render, m_sDisabledImage)) return;
    } else if (m_uButtonState & UISTATE_PUSHED) {
        if (!m_sPushedImage.empty() && DrawImage(render, m_sPushedImage)) return;
    } else if (m_uButtonState & UISTATE_HOT) {
        if (!m_sHotImage.empty() && DrawImage(render, m_sHotImage)) return;
    } else if (IsFocused()) {
        if (!m_sFocusedImage.empty() && DrawImage(render, m_sFocusedImage)) return;
    }
    if (!m_sNormalImage.empty()) DrawImage(render, m_sNormalImage);
}

void CButtonUI::PaintText(UIRender& render) {
    DWORD saved = m_dwTextColor;
    if (IsEnabled()) {
        // A colour of 0 counts as unset and keeps the label's own colour. Pushed takes precedence
        // over hot.
        if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor) m_dwTextColor = m_dwPushedTextColor;
        else if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor) m_dwTextColor = m_dwHotTextColor;
    }
    CLabelUI::PaintText(render);
    // Restored after the label draws, so the state colour never becomes the stored text colour for
    // later paints or readers.
    m_dwTextColor = saved;
}

}  // namespace vell
