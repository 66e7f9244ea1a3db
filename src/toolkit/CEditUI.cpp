// CEditUI, in this order: helpers for character offsets and typed text; the text, its limit and
// modes; selection and editing (InsertText keeps to the character limit); the visual lines of a
// multi-line field and where characters lie in it (Lines, CharIndexAt); input (DoEvent: mouse,
// keys, characters, input-method composition, clipboard); skin attributes; drawing
// (PaintStatusImage, PaintText, PaintMultiLine).
#include "CEditUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"
#include "WindowApi.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace vell {

namespace {

constexpr UINT kCaretTimer = 0x7E01;
// Room kept at the right of a multi-line field's text for its scroll thumb.
constexpr int kThumbRoom = 6;
constexpr DWORD kThumbColor = 0xFFC9D1DC;
constexpr DWORD kSelectionColor = 0x663D8BFD;

// Byte offsets of every character start, plus the end.
std::vector<size_t> CharOffsets(const std::string& s) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i < s.size(); ++i)
        if (!utf8::IsContinuation(static_cast<unsigned char>(s[i]))) offsets.push_back(i);
    offsets.push_back(s.size());
    return offsets;
}

// Drops control characters a field cannot show (tabs, and line breaks in a one-line field); a
// multi-line field keeps every line break as one "\n".
std::string CleanInput(const std::string& text, bool multiLine) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (multiLine && (c == '\n' || c == '\r')) {
            out += '\n';
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            out += c;
        }
    }
    return out;
}

// The first `count` characters of a text.
std::string FirstChars(const std::string& text, size_t count) {
    auto offsets = CharOffsets(text);
    return offsets.size() - 1 > count ? text.substr(0, offsets[count]) : text;
}

}  // namespace

CEditUI::CEditUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
    m_rcTextPadding = RECT{4, 2, 4, 2};
}

std::string CEditUI::GetClass() const { return "EditUI"; }

void* CEditUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CLabelUI::GetInterface(name);
}

int CEditUI::CharCount() const { return static_cast<int>(CharOffsets(m_sText).size()) - 1; }

void CEditUI::SetText(const std::string& text) {
    std::string clean = CleanInput(text, m_bMultiLine);
    if (m_uMaxChar > 0) clean = FirstChars(clean, m_uMaxChar);
    m_sText = clean;
    // A one-line field shows where its text ends; a multi-line one shows its first lines.
    m_iCaret = m_iAnchor = m_bMultiLine ? 0 : CharCount();
    m_iScrollX = m_iScrollY = 0;
    m_bFollowCaret = false;
    Invalidate();
}

void CEditUI::SetMaxChar(UINT max) { m_uMaxChar = max; }
UINT CEditUI::GetMaxChar() const { return m_uMaxChar; }
void CEditUI::SetReadOnly(bool readOnly) { m_bReadOnly = readOnly; Invalidate(); }
bool CEditUI::IsReadOnly() const { return m_bReadOnly; }
void CEditUI::SetPasswordMode(bool password) { m_bPasswordMode = password; Invalidate(); }
bool CEditUI::IsPasswordMode() const { return m_bPasswordMode; }
void CEditUI::SetPasswordChar(const std::string& ch) {
    // One character, so that the shown text has a character for each of the text's.
    if (!ch.empty()) m_sPasswordChar = FirstChars(ch, 1);
    Invalidate();
}
std::string CEditUI::GetPasswordChar() const { return m_sPasswordChar; }

void CEditUI::SetMultiLine(bool multiLine) {
    if (m_bMultiLine == multiLine) return;
    m_bMultiLine = multiLine;
    m_uTextStyle = multiLine ? DT_TOP | DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;
    if (!multiLine) SetText(m_sText);  // drops the line breaks
    Invalidate();
}
bool CEditUI::IsMultiLine() const { return m_bMultiLine; }

int CEditUI::GetLineCount() { return m_bMultiLine ? static_cast<int>(Lines().size()) : 1; }

int CEditUI::GetFirstVisibleLine() {
    if (!m_bMultiLine || !m_pManager) return 0;
    return m_iScrollY / std::max(1, UIRender::LineHeight(m_pManager->GetFontInfo(m_iFont)));
}

int CEditUI::GetCaret() const { return m_iCaret; }

void CEditUI::SetSel(int start, int end) {
    int n = CharCount();
    if (end < 0) end = n;
    m_iAnchor = std::clamp(start, 0, n);
    m_iCaret = std::clamp(end, 0, n);
    m_bFollowCaret = true;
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
    if (enabled) return;
    m_uButtonState = 0;
    // A disabled field takes no keys, so it keeps no focus either.
    if (m_bFocused && m_pManager) m_pManager->SetFocus(nullptr);
}

std::string CEditUI::DisplayText() const {
    if (!m_bPasswordMode) return m_sText;
    // A bullet for each character; line breaks stay where they are.
    std::string out;
    for (size_t i = 0; i < m_sText.size(); ++i) {
        if (m_sText[i] == '\n') out += '\n';
        else if (!utf8::IsContinuation(static_cast<unsigned char>(m_sText[i]))) out += m_sPasswordChar;
    }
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
    std::string clean = CleanInput(text, m_bMultiLine);
    if (m_uMaxChar > 0) {
        // What does not fit is cut, on a character boundary.
        int room = static_cast<int>(m_uMaxChar) - CharCount();
        if (room <= 0) return;
        clean = FirstChars(clean, static_cast<size_t>(room));
    }
    auto offsets = CharOffsets(m_sText);
    m_sText.insert(offsets[m_iCaret], clean);
    m_iCaret += static_cast<int>(CharOffsets(clean).size()) - 1;
    m_iAnchor = m_iCaret;
}

void CEditUI::TextChanged() {
    m_bCaretShown = true;
    m_bFollowCaret = true;
    Invalidate();
    if (m_pManager) m_pManager->SendNotify(this, "textchanged");
}

RECT CEditUI::TextRect() const {
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    if (m_bMultiLine) rc.right -= kThumbRoom;
    return rc;
}

const std::vector<CEditUI::VisualLine>& CEditUI::Lines() {
    const std::string shown = DisplayText();
    const int width = std::max(1, TextRect().Width());
    if (!m_lines.empty() && shown == m_sLaidOut && width == m_iLaidOutWidth && m_iFont == m_iLaidOutFont)
        return m_lines;
    m_lines.clear();
    m_sLaidOut = shown;
    m_iLaidOutWidth = width;
    m_iLaidOutFont = m_iFont;
    const auto offsets = CharOffsets(shown);
    const int n = static_cast<int>(offsets.size()) - 1;
    const TFontInfo* font = m_pManager ? &m_pManager->GetFontInfo(m_iFont) : nullptr;
    auto fits = [&](int a, int b) {
        return !font || UIRender::MeasureText(*font, shown.substr(offsets[a], offsets[b] - offsets[a])).cx <= width;
    };
    // Each piece between line breaks wraps where it meets the edge (keys have no blanks to break
    // at); a line holds at least one character.
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && shown[offsets[i]] != '\n') continue;
        int a = start;
        while (!fits(a, i)) {
            int lo = a + 1, hi = i - 1;
            while (lo < hi) {
                int mid = (lo + hi + 1) / 2;
                if (fits(a, mid)) lo = mid;
                else hi = mid - 1;
            }
            m_lines.push_back(VisualLine{a, lo});
            a = lo;
        }
        m_lines.push_back(VisualLine{a, i});
        start = i + 1;
    }
    return m_lines;
}

int CEditUI::LineOf(int index) {
    const auto& lines = Lines();
    // At a wrap the caret stands at the start of the next line.
    int line = 0;
    for (int k = 0; k < static_cast<int>(lines.size()); ++k)
        if (lines[k].start <= index) line = k;
    return line;
}

int CEditUI::XOf(int line, int index) {
    if (!m_pManager) return 0;
    const auto& lines = Lines();
    const VisualLine& l = lines[std::clamp(line, 0, static_cast<int>(lines.size()) - 1)];
    const std::string& shown = m_sLaidOut;
    const auto offsets = CharOffsets(shown);
    index = std::clamp(index, l.start, l.end);
    return UIRender::MeasureText(m_pManager->GetFontInfo(m_iFont), shown.substr(offsets[l.start], offsets[index] - offsets[l.start])).cx;
}

int CEditUI::LastCaretIndex(int line) {
    const auto& lines = Lines();
    const VisualLine& l = lines[line];
    // A wrapped line's end is the next line's start.
    const bool wrapped = line + 1 < static_cast<int>(lines.size()) && lines[line + 1].start == l.end;
    return wrapped && l.end > l.start ? l.end - 1 : l.end;
}

int CEditUI::IndexAt(int line, int x) {
    const auto& lines = Lines();
    line = std::clamp(line, 0, static_cast<int>(lines.size()) - 1);
    const int first = lines[line].start, last = LastCaretIndex(line);
    int best = first, bestDistance = std::abs(x);
    for (int i = first + 1; i <= last; ++i) {
        int d = std::abs(x - XOf(line, i));
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

int CEditUI::VisibleLines() {
    if (!m_pManager) return 1;
    return std::max(1, TextRect().Height() / std::max(1, UIRender::LineHeight(m_pManager->GetFontInfo(m_iFont))));
}

void CEditUI::ScrollBy(int pixels) {
    m_iScrollY = std::max(0, m_iScrollY + pixels);  // drawing keeps it within the text
    m_bFollowCaret = false;
    Invalidate();
}

int CEditUI::CharIndexAt(POINT pt) {
    if (!m_pManager) return 0;
    const TFontInfo& font = m_pManager->GetFontInfo(m_iFont);
    if (m_bMultiLine) {
        RECT rc = TextRect();
        int line = (pt.y - rc.top + m_iScrollY) / std::max(1, UIRender::LineHeight(font));
        if (pt.y < rc.top) line = (m_iScrollY - 1) / std::max(1, UIRender::LineHeight(font));
        return IndexAt(line, pt.x - rc.left);
    }
    std::string shown = DisplayText();
    auto offsets = CharOffsets(shown);
    int origin = m_rcItem.left + m_rcTextPadding.left - m_iScrollX;
    int best = 0, bestDistance = std::abs(pt.x - origin);
    for (size_t i = 1; i < offsets.size(); ++i) {
        int w = UIRender::MeasureText(font, shown.substr(0, offsets[i])).cx;
        int d = std::abs(pt.x - (origin + w));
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
        m_bFollowCaret = true;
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
        m_iCaret = CharIndexAt(event.ptMouse);
        if (!(event.wKeyState & MK_SHIFT)) m_iAnchor = m_iCaret;
        m_bMouseSelecting = true;
        m_bCaretShown = true;
        m_bFollowCaret = true;
        Invalidate();
        return;
    case UIEVENT_MOUSEMOVE:
        if (m_bMouseSelecting) {
            m_iCaret = CharIndexAt(event.ptMouse);
            m_bFollowCaret = true;
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        m_bMouseSelecting = false;
        return;
    case UIEVENT_DBLCLICK:
        if (IsEnabled()) SetSelAll();
        return;
    case UIEVENT_SCROLLWHEEL:
        if (!m_bMultiLine || !m_pManager) break;
        {
            const int delta = static_cast<int>(static_cast<std::intptr_t>(event.wParam));
            const int notches = std::max(1, std::abs(delta) / WHEEL_DELTA);
            const int step = 3 * UIRender::LineHeight(m_pManager->GetFontInfo(m_iFont));
            ScrollBy(delta > 0 ? -notches * step : notches * step);
        }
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
            m_bFollowCaret = true;
            Invalidate();
        };
        // Up and Down keep the caret's place across the line as well as they can.
        auto moveLines = [&](int by) {
            const int line = LineOf(m_iCaret), last = static_cast<int>(Lines().size()) - 1;
            const int target = line + by;
            if (target < 0) move(0);
            else if (target > last) move(n);
            else move(IndexAt(target, XOf(line, m_iCaret)));
        };
        bool hasSel = m_iAnchor != m_iCaret;
        switch (event.wParam) {
        case VK_LEFT: move(hasSel && !shift ? std::min(m_iAnchor, m_iCaret) : m_iCaret - 1); return;
        case VK_RIGHT: move(hasSel && !shift ? std::max(m_iAnchor, m_iCaret) : m_iCaret + 1); return;
        case VK_HOME:
            move(m_bMultiLine && !ctrl ? Lines()[LineOf(m_iCaret)].start : 0);
            return;
        case VK_END:
            move(m_bMultiLine && !ctrl ? LastCaretIndex(LineOf(m_iCaret)) : n);
            return;
        case VK_UP:
            if (m_bMultiLine) moveLines(-1);
            return;
        case VK_DOWN:
            if (m_bMultiLine) moveLines(1);
            return;
        case VK_PRIOR:
            if (m_bMultiLine) moveLines(-VisibleLines());
            return;
        case VK_NEXT:
            if (m_bMultiLine) moveLines(VisibleLines());
            return;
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
            // In a multi-line field Enter is a line break, not a request to submit.
            if (m_bMultiLine) {
                if (!m_bReadOnly) ReplaceSel("\n");
            } else if (m_pManager) {
                m_pManager->SendNotify(this, "return");
            }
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
        if (CleanInput(event.sText, m_bMultiLine).empty()) return;
        ReplaceSel(event.sText);
        return;
    case UIEVENT_IMECOMPOSE:
        if (!IsEnabled() || m_bReadOnly) return;
        m_sComposition = event.sText;
        m_bFollowCaret = true;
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
    else if (name == "multiline") SetMultiLine(ParseBool(value));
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
    RECT rc = TextRect();
    if (rc.IsEmpty()) return;
    DWORD color = m_dwTextColor ? m_dwTextColor : m_pManager->GetDefaultFontColor();
    if (!IsEnabled()) color = m_dwDisabledTextColor ? m_dwDisabledTextColor : m_pManager->GetDefaultDisabledColor();
    if (m_bMultiLine) {
        PaintMultiLine(render, rc, color);
        return;
    }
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

    int lineHeight = UIRender::LineHeight(font);
    int top = rc.top + (rc.Height() - lineHeight) / 2;
    render.PushClip(rc);
    int origin = rc.left - m_iScrollX;
    if (m_bFocused && m_iAnchor != m_iCaret) {
        int a = widthTo(std::min(m_iAnchor, m_iCaret)), b = widthTo(std::max(m_iAnchor, m_iCaret));
        render.FillRect(RECT{origin + a, top, origin + b, top + lineHeight}, kSelectionColor);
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

void CEditUI::PaintMultiLine(UIRender& render, const RECT& rc, DWORD color) {
    const TFontInfo& font = m_pManager->GetFontInfo(m_iFont);
    const std::vector<VisualLine> lines = Lines();
    const std::string shown = m_sLaidOut;
    const auto offsets = CharOffsets(shown);
    const int lineHeight = std::max(1, UIRender::LineHeight(font));
    const int content = static_cast<int>(lines.size()) * lineHeight;
    const int caretLine = LineOf(m_iCaret);
    // The caret's line comes into view after the caret moved or the text changed; the wheel
    // moves the view alone.
    if (m_bFollowCaret) {
        if (caretLine * lineHeight < m_iScrollY) m_iScrollY = caretLine * lineHeight;
        if ((caretLine + 1) * lineHeight > m_iScrollY + rc.Height()) m_iScrollY = (caretLine + 1) * lineHeight - rc.Height();
        m_bFollowCaret = false;
    }
    m_iScrollY = std::clamp(m_iScrollY, 0, std::max(0, content - rc.Height()));

    auto text = [&](int a, int b) { return shown.substr(offsets[a], offsets[b] - offsets[a]); };
    const int selA = std::min(m_iAnchor, m_iCaret), selB = std::max(m_iAnchor, m_iCaret);
    const int compositionWidth = m_sComposition.empty() ? 0 : UIRender::MeasureText(font, m_sComposition).cx;
    render.PushClip(rc);
    const int first = m_iScrollY / lineHeight;
    const int last = std::min(static_cast<int>(lines.size()) - 1, (m_iScrollY + rc.Height()) / lineHeight);
    for (int k = first; k <= last; ++k) {
        const VisualLine& l = lines[k];
        const int top = rc.top + k * lineHeight - m_iScrollY;
        if (m_bFocused && selA != selB && selA <= l.end && selB > l.start) {
            const int a = std::max(selA, l.start), b = std::min(selB, l.end);
            // A selected line break shows as a little room after the line.
            const int breakRoom = selB > l.end && l.end < static_cast<int>(offsets.size()) - 1 &&
                                          shown[offsets[l.end]] == '\n' ? 4 : 0;
            render.FillRect(RECT{rc.left + XOf(k, a), top, rc.left + XOf(k, b) + breakRoom, top + lineHeight},
                            kSelectionColor);
        }
        const int cut = k == caretLine ? std::clamp(m_iCaret, l.start, l.end) : l.end;
        const int cutX = XOf(k, cut);
        const int right = rc.right + compositionWidth + 2;
        render.DrawText(RECT{rc.left, top, rc.left + cutX + 1, top + lineHeight}, text(l.start, cut), font, color,
                        DT_SINGLELINE | DT_VCENTER);
        if (k == caretLine && !m_sComposition.empty()) {
            RECT comp{rc.left + cutX, top, rc.left + cutX + compositionWidth + 1, top + lineHeight};
            render.DrawText(comp, m_sComposition, font, color, DT_SINGLELINE | DT_VCENTER);
            render.FillRect(RECT{comp.left, top + lineHeight - 1, comp.right - 1, top + lineHeight}, color);
        }
        const int afterX = rc.left + cutX + (k == caretLine ? compositionWidth : 0);
        render.DrawText(RECT{afterX, top, std::max(afterX, right), top + lineHeight}, text(cut, l.end), font, color,
                        DT_SINGLELINE | DT_VCENTER);
        if (k == caretLine && m_bFocused && m_bCaretShown && !m_bReadOnly) {
            const int x = rc.left + cutX + compositionWidth;
            render.FillRect(RECT{x, top, x + 1, top + lineHeight}, color);
        }
    }
    render.PopClip();
    // A slim thumb at the right tells that there is more than the field shows.
    if (content > rc.Height()) {
        const int track = rc.Height();
        const int thumb = std::max(12, track * track / content);
        const int top = rc.top + (track - thumb) * m_iScrollY / std::max(1, content - track);
        const int x = rc.right + kThumbRoom - 3;
        render.DrawRoundRect(RECT{x, top, x + 3, top + thumb}, 1, kThumbColor);
    }
}

}  // namespace vell
