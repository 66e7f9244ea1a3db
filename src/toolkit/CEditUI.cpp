#include "CEditUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"
#include "WindowApi.h"

#include <algorithm>

namespace vell {

namespace {

constexpr UINT kCaretTimer = 0x7E01;

// Byte offsets of every character start, plus the end.
std::vector<size_t> CharOffsets(const std::string& s) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) offsets.push_back(i);
    offsets.push_back(s.size());
    return offsets;
}

// Drops control characters (line breaks, tabs) that a one-line field cannot show.
std::string CleanInput(const std::string& text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

}  // namespace

CEditUI::CEditUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
    m_rcTextPadding = RECT{4, 2, 4, 2};
}

std::string CEditUI::GetClass() const { return "EditUI"; }

void* CEditUI::GetInterface(const std::string& name) {
    if (name == "Edit") return this;
    return CLabelUI::GetInterface(name);
}

int CEditUI::CharCount() const { return static_cast<int>(CharOffsets(m_sText).size()) - 1; }

void CEditUI::SetText(const std::string& text) {
    std::string clean = CleanInput(text);
    if (m_uMaxChar > 0) {
        auto offsets = CharOffsets(clean);
        if (offsets.size() - 1 > m_uMaxChar) clean.resize(offsets[m_uMaxChar]);
    }
    bool changed = clean != m_sText;
    m_sText = clean;
    m_iCaret = m_iAnchor = CharCount();
    m_iScrollX = 0;
    Invalidate();
    (void)changed;
}

void CEditUI::SetMaxChar(UINT max) { m_uMaxChar = max; }
UINT CEditUI::GetMaxChar() const { return m_uMaxChar; }
void CEditUI::SetReadOnly(bool readOnly) { m_bReadOnly = readOnly; Invalidate(); }
bool CEditUI::IsReadOnly() const { return m_bReadOnly; }
void CEditUI::SetPasswordMode(bool password) { m_bPasswordMode = password; Invalidate(); }
bool CEditUI::IsPasswordMode() const { return m_bPasswordMode; }
void CEditUI::SetPasswordChar(const std::string& ch) {
    if (!ch.empty()) m_sPasswordChar = ch;
    Invalidate();
}
std::string CEditUI::GetPasswordChar() const { return m_sPasswordChar; }

int CEditUI::GetCaret() const { return m_iCaret; }

void CEditUI::SetSel(int start, int end) {
    int n = CharCount();
    if (end < 0) end = n;
    m_iAnchor = std::clamp(start, 0, n);
    m_iCaret = std::clamp(end, 0, n);
    Invalidate();
}

void CEditUI::SetSelAll() { SetSel(0, -1); }

std::string CEditUI::GetSelText() const {
    auto offsets = CharOffsets(m_sText);
    int a = std::min(m_iAnchor, m_iCaret), b = std::max(m_iAnchor, m_iCaret);
    return m_sText.substr(offsets[a], offsets[b] - offsets[a]);
}

void CEditUI::ReplaceSel(const std::string& text) {
    DeleteSelection();
    InsertText(text);
    TextChanged();
}

std::string CEditUI::GetCompositionText() const { return m_sComposition; }

std::string CEditUI::GetNormalImage() const { return m_sNormalImage; }
void CEditUI::SetNormalImage(const std::string& image) { m_sNormalImage = image; Invalidate(); }
std::string CEditUI::GetHotImage() const { return m_sHotImage; }
void CEditUI::SetHotImage(const std::string& image) { m_sHotImage = image; Invalidate(); }
std::string CEditUI::GetFocusedImage() const { return m_sFocusedImage; }
void CEditUI::SetFocusedImage(const std::string& image) { m_sFocusedImage = image; Invalidate(); }
std::string CEditUI::GetDisabledImage() const { return m_sDisabledImage; }
void CEditUI::SetDisabledImage(const std::string& image) { m_sDisabledImage = image; Invalidate(); }
void CEditUI::SetNativeEditBkColor(DWORD color) { m_dwEditBkColor = color; Invalidate(); }
DWORD CEditUI::GetNativeEditBkColor() const { return m_dwEditBkColor; }

void CEditUI::SetEnabled(bool enabled) {
    CLabelUI::SetEnabled(enabled);
    if (!enabled) m_uButtonState = 0;
}

std::string CEditUI::DisplayText() const {
    if (!m_bPasswordMode) return m_sText;
    std::string out;
    for (int i = 0, n = CharCount(); i < n; ++i) out += m_sPasswordChar;
    return out;
}

void CEditUI::DeleteSelection() {
    if (m_iAnchor == m_iCaret) return;
    auto offsets = CharOffsets(m_sText);
    int a = std::min(m_iAnchor, m_iCaret), b = std::max(m_iAnchor, m_iCaret);
    m_sText.erase(offsets[a], offsets[b] - offsets[a]);
    m_iCaret = m_iAnchor = a;
}

void CEditUI::InsertText(const std::string& text) {
    std::string clean = CleanInput(text);
    auto added = CharOffsets(clean);
    int room = m_uMaxChar > 0 ? static_cast<int>(m_uMaxChar) - CharCount() : static_cast<int>(added.size());
    if (room <= 0) return;
    if (static_cast<int>(added.size()) - 1 > room) clean.resize(added[room]);
    auto offsets = CharOffsets(m_sText);
    m_sText.insert(offsets[m_iCaret], clean);
    m_iCaret += static_cast<int>(CharOffsets(clean).size()) - 1;
    m_iAnchor = m_iCaret;
}

void CEditUI::TextChanged() {
    m_bCaretShown = true;
    Invalidate();
    if (m_pManager) m_pManager->SendNotify(this, "textchanged");
}

int CEditUI::CharIndexAt(int x) {
    if (!m_pManager) return 0;
    const TFontInfo& font = m_pManager->GetFontInfo(m_iFont);
    std::string shown = DisplayText();
    auto offsets = CharOffsets(shown);
    int origin = m_rcItem.left + m_rcTextPadding.left - m_iScrollX;
    int best = 0, bestDistance = std::abs(x - origin);
    for (size_t i = 1; i < offsets.size(); ++i) {
        int w = UIRender::MeasureText(font, shown.substr(0, offsets[i])).cx;
        int d = std::abs(x - (origin + w));
        if (d < bestDistance) best = static_cast<int>(i), bestDistance = d;
    }
    return best;
}

void CEditUI::DoEvent(TEventUI& event) {
    HWND hwnd = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    switch (event.Type) {
    case UIEVENT_SETFOCUS: {
        CLabelUI::DoEvent(event);
        m_bCaretShown = true;
        if (m_pManager) m_pManager->SetTimer(this, kCaretTimer, 530);
        if (!m_bReadOnly) SetTextInput(hwnd, true, m_rcItem);
        return;
    }
    case UIEVENT_KILLFOCUS:
        CLabelUI::DoEvent(event);
        if (m_pManager) m_pManager->KillTimer(this, kCaretTimer);
        m_sComposition.clear();
        m_bMouseSelecting = false;
        SetTextInput(hwnd, false, m_rcItem);
        return;
    case UIEVENT_TIMER:
        if (event.wParam == kCaretTimer) {
            m_bCaretShown = !m_bCaretShown;
            Invalidate();
            return;
        }
        break;
    case UIEVENT_MOUSEENTER:
        m_uButtonState |= UISTATE_HOT;
        Invalidate();
        return;
    case UIEVENT_MOUSELEAVE:
        m_uButtonState &= ~UISTATE_HOT;
        Invalidate();
        return;
    case UIEVENT_BUTTONDOWN:
        if (!IsEnabled()) return;
        if (!m_bFocused) SetFocus();
        m_iCaret = CharIndexAt(event.ptMouse.x);
        if (!(event.wKeyState & MK_SHIFT)) m_iAnchor = m_iCaret;
        m_bMouseSelecting = true;
        m_bCaretShown = true;
        Invalidate();
        return;
    case UIEVENT_MOUSEMOVE:
        if (m_bMouseSelecting) {
            m_iCaret = CharIndexAt(event.ptMouse.x);
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        m_bMouseSelecting = false;
        return;
    case UIEVENT_DBLCLICK:
        if (IsEnabled()) SetSelAll();
        return;
    case UIEVENT_KEYDOWN: {
        if (!IsEnabled()) return;
        bool shift = IsKeyDown(VK_SHIFT);
        bool ctrl = IsKeyDown(VK_CONTROL);
        int n = CharCount();
        auto move = [&](int to) {
            m_iCaret = std::clamp(to, 0, n);
            if (!shift) m_iAnchor = m_iCaret;
            m_bCaretShown = true;
            Invalidate();
        };
        bool hasSel = m_iAnchor != m_iCaret;
        switch (event.wParam) {
        case VK_LEFT: move(hasSel && !shift ? std::min(m_iAnchor, m_iCaret) : m_iCaret - 1); return;
        case VK_RIGHT: move(hasSel && !shift ? std::max(m_iAnchor, m_iCaret) : m_iCaret + 1); return;
        case VK_HOME: move(0); return;
        case VK_END: move(n); return;
        case VK_BACK:
            if (m_bReadOnly) return;
            if (!hasSel) {
                if (m_iCaret == 0) return;
                m_iAnchor = m_iCaret - 1;
            }
            DeleteSelection();
            TextChanged();
            return;
        case VK_DELETE:
            if (m_bReadOnly) return;
            if (!hasSel) {
                if (m_iCaret == n) return;
                m_iAnchor = m_iCaret + 1;
            }
            DeleteSelection();
            TextChanged();
            return;
        case VK_RETURN:
            if (m_pManager) m_pManager->SendNotify(this, "return");
            return;
        default:
            break;
        }
        if (ctrl) {
            switch (event.wParam) {
            case 'A': SetSelAll(); return;
            case 'C':
                if (!m_bPasswordMode && hasSel) SetClipboardText(GetSelText());
                return;
            case 'X':
                if (!m_bPasswordMode && hasSel && !m_bReadOnly) {
                    SetClipboardText(GetSelText());
                    DeleteSelection();
                    TextChanged();
                }
                return;
            case 'V':
                if (!m_bReadOnly) {
                    std::string text = GetClipboardText();
                    if (!text.empty()) ReplaceSel(text);
                }
                return;
            default:
                break;
            }
        }
        return;  // other keys stay in the edit
    }
    case UIEVENT_CHAR:
        if (!IsEnabled() || m_bReadOnly) return;
        m_sComposition.clear();
        if (CleanInput(event.sText).empty()) return;
        ReplaceSel(event.sText);
        return;
    case UIEVENT_IMECOMPOSE:
        if (!IsEnabled() || m_bReadOnly) return;
        m_sComposition = event.sText;
        Invalidate();
        return;
    default:
        break;
    }
    CLabelUI::DoEvent(event);
}

void CEditUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "readonly") SetReadOnly(ParseBool(value));
    else if (name == "password") SetPasswordMode(ParseBool(value));
    else if (name == "passwordchar") SetPasswordChar(value);
    else if (name == "maxchar") { if (auto n = ParseInt(value)) SetMaxChar(static_cast<UINT>(std::max(0, *n))); }
    else if (name == "normalimage") SetNormalImage(value);
    else if (name == "hotimage") SetHotImage(value);
    else if (name == "focusedimage") SetFocusedImage(value);
    else if (name == "disabledimage") SetDisabledImage(value);
    else if (name == "nativebkcolor") { if (auto c = ParseColor(value)) SetNativeEditBkColor(*c); }
    else CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintStatusImage(UIRender& render) {
    if (!IsEnabled()) {
        if (!m_sDisabledImage.empty() && DrawImage(render, m_sDisabledImage)) return;
    } else if (m_bFocused) {
        if (!m_sFocusedImage.empty() && DrawImage(render, m_sFocusedImage)) return;
    } else if (m_uButtonState & UISTATE_HOT) {
        if (!m_sHotImage.empty() && DrawImage(render, m_sHotImage)) return;
    }
    if (!m_sNormalImage.empty()) DrawImage(render, m_sNormalImage);
}

void CEditUI::PaintText(UIRender& render) {
    if (!m_pManager) return;
    const TFontInfo& font = m_pManager->GetFontInfo(m_iFont);
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    if (rc.IsEmpty()) return;
    std::string shown = DisplayText();
    auto offsets = CharOffsets(shown);
    auto widthTo = [&](int index) { return UIRender::MeasureText(font, shown.substr(0, offsets[index])).cx; };
    int caretX = widthTo(m_iCaret);
    int compositionWidth = m_sComposition.empty() ? 0 : UIRender::MeasureText(font, m_sComposition).cx;
    // Keep the caret (and the composition after it) inside the field.
    int visible = rc.Width() - 1;
    if (caretX + compositionWidth - m_iScrollX > visible) m_iScrollX = caretX + compositionWidth - visible;
    if (caretX - m_iScrollX < 0) m_iScrollX = caretX;
    int total = offsets.size() > 1 ? widthTo(static_cast<int>(offsets.size()) - 1) : 0;
    m_iScrollX = std::clamp(m_iScrollX, 0, std::max(0, total + compositionWidth - visible));

    DWORD color = m_dwTextColor ? m_dwTextColor : m_pManager->GetDefaultFontColor();
    if (!IsEnabled()) color = m_dwDisabledTextColor ? m_dwDisabledTextColor : m_pManager->GetDefaultDisabledColor();
    int lineHeight = UIRender::LineHeight(font);
    int top = rc.top + (rc.Height() - lineHeight) / 2;
    render.PushClip(rc);
    int origin = rc.left - m_iScrollX;
    if (m_bFocused && m_iAnchor != m_iCaret) {
        int a = widthTo(std::min(m_iAnchor, m_iCaret)), b = widthTo(std::max(m_iAnchor, m_iCaret));
        render.FillRect(RECT{origin + a, top, origin + b, top + lineHeight}, 0x663D8BFD);
    }
    std::string before = shown.substr(0, offsets[m_iCaret]);
    std::string after = shown.substr(offsets[m_iCaret]);
    RECT line{origin, rc.top, origin + total + compositionWidth + 2, rc.bottom};
    render.DrawText(RECT{line.left, line.top, line.left + caretX + 1, line.bottom}, before, font, color, DT_SINGLELINE | DT_VCENTER);
    if (!m_sComposition.empty()) {
        RECT comp{origin + caretX, rc.top, origin + caretX + compositionWidth + 1, rc.bottom};
        render.DrawText(comp, m_sComposition, font, color, DT_SINGLELINE | DT_VCENTER);
        render.FillRect(RECT{comp.left, top + lineHeight - 1, comp.right - 1, top + lineHeight}, color);
    }
    render.DrawText(RECT{origin + caretX + compositionWidth, line.top, line.right, line.bottom}, after, font, color,
                    DT_SINGLELINE | DT_VCENTER);
    if (m_bFocused && m_bCaretShown && !m_bReadOnly) {
        int x = origin + caretX + compositionWidth;
        render.FillRect(RECT{x, top, x + 1, top + lineHeight}, color);
    }
    render.PopClip();
}

}  // namespace vell
