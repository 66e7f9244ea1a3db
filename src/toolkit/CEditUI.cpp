// CEditUI. Sections, in this order, each starting at a "// ---" line; the drawing is in
// CEditUIPaint.cpp.
//   Helpers     cleaning what arrives, cutting at a character count
//   Text        the text, its limit and modes, the text as shown (bullets), enabling
//   Selection   caret, selection and editing; InsertText keeps to the character limit
//   Layout      the text rectangle, the visual lines of a multi-line field, CharIndexAt
//   Input       DoEvent: mouse, keys, characters, input-method composition, clipboard
//   Attributes  state images and skin attributes
#include "CEditUI.h"
#include "CEditUIText.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"
#include "WindowApi.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace vell {

// --- Helpers

namespace {

using edit::CharOffsets;
using edit::kThumbRoom;

constexpr UINT kCaretTimer = 0x7E01;

// Drops control characters a field cannot show (tabs, and line breaks in a one-line field); a
// multi-line field keeps every line break as one "\n". A byte that is no part of valid UTF-8
// (the clipboard and callers may bring such text) becomes U+FFFD: kept as it was, it would join
// the character before it, or stand before the first character where no key could reach it.
std::string CleanInput(const std::string& text, bool multiLine) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (multiLine && (c == '\n' || c == '\r')) {
            out += '\n';
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        const utf8::Decoded d = utf8::DecodeAt(text, i, utf8::Mode::Strict);
        if (d.length == 0) {
            utf8::Append(out, 0xFFFD);
            ++i;
            continue;
        }
        if (d.codePoint >= 0x20 && d.codePoint != 0x7F) out.append(text, i, d.length);
        i += d.length;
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

// --- Text: the text, its limit and modes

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
void CEditUI::SetReadOnly(bool readOnly) {
    m_bReadOnly = readOnly;
    Invalidate();
}
bool CEditUI::IsReadOnly() const { return m_bReadOnly; }
void CEditUI::SetPasswordMode(bool password) {
    m_bPasswordMode = password;
    Invalidate();
}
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

// --- Selection: caret, selection and editing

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
    const std::string before = m_sText;
    DeleteSelection();
    InsertText(text);
    // Typing into a full field changes nothing, and so tells nobody of a change.
    if (m_sText == before) {
        m_bFollowCaret = true;
        Invalidate();
        return;
    }
    TextChanged();
}

std::string CEditUI::GetCompositionText() const { return m_sComposition; }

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

// --- Layout: where characters lie, the visual lines of a multi-line field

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
    return UIRender::MeasureText(m_pManager->GetFontInfo(m_iFont),
                                 shown.substr(offsets[l.start], offsets[index] - offsets[l.start]))
        .cx;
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

// --- Input: mouse, keys, characters, composition, clipboard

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
    case UIEVENT_BUTTONUP: m_bMouseSelecting = false; return;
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
        case VK_HOME: move(m_bMultiLine && !ctrl ? Lines()[LineOf(m_iCaret)].start : 0); return;
        case VK_END: move(m_bMultiLine && !ctrl ? LastCaretIndex(LineOf(m_iCaret)) : n); return;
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
        default: break;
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
            default: break;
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
    default: break;
    }
    CLabelUI::DoEvent(event);
}

// --- Attributes: state images and skin attributes

std::string CEditUI::GetNormalImage() const { return m_sNormalImage; }
void CEditUI::SetNormalImage(const std::string& image) {
    m_sNormalImage = image;
    Invalidate();
}
std::string CEditUI::GetHotImage() const { return m_sHotImage; }
void CEditUI::SetHotImage(const std::string& image) {
    m_sHotImage = image;
    Invalidate();
}
std::string CEditUI::GetFocusedImage() const { return m_sFocusedImage; }
void CEditUI::SetFocusedImage(const std::string& image) {
    m_sFocusedImage = image;
    Invalidate();
}
std::string CEditUI::GetDisabledImage() const { return m_sDisabledImage; }
void CEditUI::SetDisabledImage(const std::string& image) {
    m_sDisabledImage = image;
    Invalidate();
}
void CEditUI::SetNativeEditBkColor(DWORD color) {
    m_dwEditBkColor = color;
    Invalidate();
}
DWORD CEditUI::GetNativeEditBkColor() const { return m_dwEditBkColor; }

void CEditUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "readonly") SetReadOnly(ParseBool(value));
    else if (name == "password") SetPasswordMode(ParseBool(value));
    else if (name == "passwordchar") SetPasswordChar(value);
    else if (name == "multiline") SetMultiLine(ParseBool(value));
    else if (name == "maxchar") {
        if (auto n = ParseInt(value)) SetMaxChar(static_cast<UINT>(std::max(0, *n)));
    } else if (name == "normalimage") SetNormalImage(value);
    else if (name == "hotimage") SetHotImage(value);
    else if (name == "focusedimage") SetFocusedImage(value);
    else if (name == "disabledimage") SetDisabledImage(value);
    else if (name == "nativebkcolor") {
        if (auto c = ParseColor(value)) SetNativeEditBkColor(*c);
    } else CLabelUI::SetAttribute(name, value);
}

}  // namespace vell
