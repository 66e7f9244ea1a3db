/*
 * Stores a label's text style, colours, font index, padding and markup flag, and each setter
 * invalidates so the next paint uses the new value. SetAttribute turns layout attributes into
 * calls to those setters and passes unknown names to CControlUI. PaintText draws DisplayText in
 * the padded item rectangle with these settings, so subclasses change what is drawn by overriding
 * DisplayText.
 */
#include "CLabelUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"

namespace vell {

CLabelUI::CLabelUI() = default;

std::string CLabelUI::GetClass() const { return "LabelUI"; }

void* CLabelUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(UINT style) {
    m_uTextStyle = style;
    Invalidate();
}
UINT CLabelUI::GetTextStyle() const { return m_uTextStyle; }
void CLabelUI::SetTextColor(DWORD color) {
    m_dwTextColor = color;
    Invalidate();
}
DWORD CLabelUI::GetTextColor() const { return m_dwTextColor; }
void CLabelUI::SetDisabledTextColor(DWORD color) {
    m_dwDisabledTextColor = color;
    Invalidate();
}
DWORD CLabelUI::GetDisabledTextColor() const { return m_dwDisabledTextColor; }
void CLabelUI::SetFont(int index) {
    m_iFont = index;
    Invalidate();
}
int CLabelUI::GetFont() const { return m_iFont; }
RECT CLabelUI::GetTextPadding() const { return m_rcTextPadding; }
void CLabelUI::SetTextPadding(RECT padding) {
    m_rcTextPadding = padding;
    Invalidate();
}
bool CLabelUI::IsShowHtml() const { return m_bShowHtml; }
void CLabelUI::SetShowHtml(bool show) {
    m_bShowHtml = show;
    Invalidate();
}

SIZE CLabelUI::EstimateSize(SIZE available) { return CControlUI::EstimateSize(available); }

std::string CLabelUI::DisplayText() const { return m_sText; }

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "align") {
        // Horizontal flags are rebuilt, and vertical ones are kept unless named. Words match as
        // substrings and later checks win, so "top bottom" gives bottom, and "vcenter", which
        // contains "center", also sets DT_CENTER.
        UINT style = m_uTextStyle & ~(DT_CENTER | DT_RIGHT);
        if (value.find("center") != std::string::npos) style |= DT_CENTER;
        if (value.find("right") != std::string::npos) style |= DT_RIGHT;
        if (value.find("top") != std::string::npos) style &= ~(DT_VCENTER | DT_BOTTOM);
        if (value.find("bottom") != std::string::npos) style = (style & ~DT_VCENTER) | DT_BOTTOM;
        if (value.find("vcenter") != std::string::npos) style = (style & ~DT_BOTTOM) | DT_VCENTER;
        SetTextStyle(style);
    } else if (name == "valign") {
        // Unlike align, valign matches whole values; anything else leaves the text top-aligned.
        UINT style = m_uTextStyle & ~(DT_VCENTER | DT_BOTTOM);
        if (value == "center" || value == "vcenter") style |= DT_VCENTER;
        if (value == "bottom") style |= DT_BOTTOM;
        SetTextStyle(style);
    } else if (name == "endellipsis") {
        SetTextStyle(ParseBool(value) ? (m_uTextStyle | DT_END_ELLIPSIS) : (m_uTextStyle & ~DT_END_ELLIPSIS));
    } else if (name == "multiline" || name == "wordbreak") {
        // Word breaking and single-line are set as opposites, so multiline="false" also restores
        // DT_SINGLELINE.
        SetTextStyle(ParseBool(value) ? ((m_uTextStyle | DT_WORDBREAK) & ~DT_SINGLELINE)
                                      : ((m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE));
    } else if (name == "font") {
        // A value that does not parse is ignored and the current font is kept; the colour and
        // padding branches do the same.
        if (auto n = ParseInt(value)) SetFont(*n);
    } else if (name == "textcolor") {
        if (auto c = ParseColor(value)) SetTextColor(*c);
    } else if (name == "disabledtextcolor") {
        if (auto c = ParseColor(value)) SetDisabledTextColor(*c);
    } else if (name == "textpadding") {
        if (auto rc = ParseRect(value)) SetTextPadding(*rc);
    } else if (name == "showhtml") {
        SetShowHtml(ParseBool(value));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CLabelUI::PaintText(UIRender& render) {
    std::string text = DisplayText();
    // Empty text draws nothing, as does a label not yet attached to a paint manager.
    if (text.empty() || !m_pManager) return;
    // Colour 0 means unset and takes the manager's default; when the label is disabled, the
    // disabled colour replaces it entirely.
    DWORD color = m_dwTextColor ? m_dwTextColor : m_pManager->GetDefaultFontColor();
    if (!IsEnabled()) color = m_dwDisabledTextColor ? m_dwDisabledTextColor : m_pManager->GetDefaultDisabledColor();
    RECT rc{m_rcItem.left + m_rcTextPadding.left, m_rcItem.top + m_rcTextPadding.top,
            m_rcItem.right - m_rcTextPadding.right, m_rcItem.bottom - m_rcTextPadding.bottom};
    render.DrawText(rc, text, m_pManager->GetFontInfo(m_iFont), color, m_uTextStyle, m_bShowHtml);
}

}  // namespace vell
