/*
 * A progress bar that keeps min <= value <= max through every setter, takes its range, direction,
 * fore colour and fore image from skin attributes, and draws the filled part as a clipped slice of
 * the control's rectangle. Each setter invalidates so the next paint shows the change. The
 * constructor starts it with centred single-line text.
 */
#include "CProgressUI.h"

#include "UIAttributes.h"
#include "UIRender.h"

#include <algorithm>

namespace vell {

CProgressUI::CProgressUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

std::string CProgressUI::GetClass() const { return "ProgressUI"; }

void* CProgressUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CLabelUI::GetInterface(name);
}

bool CProgressUI::IsHorizontal() const { return m_bHorizontal; }
void CProgressUI::SetHorizontal(bool horizontal) {
    m_bHorizontal = horizontal;
    Invalidate();
}
int CProgressUI::GetMinValue() const { return m_nMin; }
void CProgressUI::SetMinValue(int min) {
    m_nMin = min;
    // Raising min above max pulls max up with it, so the range never inverts. The value is then
    // clamped into the new range, e.g. min 50 with value 20 gives value 50.
    if (m_nMax < m_nMin) m_nMax = m_nMin;
    m_nValue = std::clamp(m_nValue, m_nMin, m_nMax);
    Invalidate();
}
int CProgressUI::GetMaxValue() const { return m_nMax; }
void CProgressUI::SetMaxValue(int max) {
    m_nMax = max;
    if (m_nMin > m_nMax) m_nMin = m_nMax;
    m_nValue = std::clamp(m_nValue, m_nMin, m_nMax);
    Invalidate();
}
int CProgressUI::GetValue() const { return m_nValue; }
void CProgressUI::SetValue(int value) {
    value = std::clamp(value, m_nMin, m_nMax);
    // A value that is unchanged after clamping skips the invalidate, so setting the same number
    // again causes no redraw.
    if (value == m_nValue) return;
    m_nValue = value;
    Invalidate();
}
std::string CProgressUI::GetForeImage() const { return m_sForeImage; }
void CProgressUI::SetForeImage(const std::string& image) {
    m_sForeImage = image;
    Invalidate();
}
DWORD CProgressUI::GetForeColor() const { return m_dwForeColor; }
void CProgressUI::SetForeColor(DWORD color) {
    m_dwForeColor = color;
    Invalidate();
}

void CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
    // A value that fails to parse is ignored and leaves the property as it was; unknown names go
    // on to the label.
    if (name == "foreimage") SetForeImage(value);
    else if (name == "forecolor") {
        if (auto c = ParseColor(value)) SetForeColor(*c);
    } else if (name == "hor") SetHorizontal(ParseBool(value));
    else if (name == "min") {
        if (auto n = ParseInt(value)) SetMinValue(*n);
    } else if (name == "max") {
        if (auto n = ParseInt(value)) SetMaxValue(*n);
    } else if (name == "value") {
        if (auto n = ParseInt(value)) SetValue(*n);
    } else CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(UIRender& render) {
    // An empty range draws no bar, which also keeps the division below from dividing by zero.
    if (m_nMax <= m_nMin) return;
    double fraction = static_cast<double>(m_nValue - m_nMin) / (m_nMax - m_nMin);
    RECT rc = m_rcItem;
    // Width 200, range 0..100, value 33 gives 200 * 0.33 + 0.5 = 66.5, so the fill ends 66 pixels
    // past the left edge. The vertical bar fills upward from the bottom.
    if (m_bHorizontal) rc.right = rc.left + static_cast<int>(rc.Width() * fraction + 0.5);
    else rc.top = rc.bottom - static_cast<int>(rc.Height() * fraction + 0.5);
    if (rc.IsEmpty()) return;
    render.PushClip(rc);
    // The image is drawn over the whole control rectangle but clipped to the filled slice, so it
    // is revealed rather than stretched as the value grows. Without an image, or when drawing it
    // fails, the slice is filled with the fore colour.
    if (m_sForeImage.empty() || !render.DrawImage(m_rcItem, m_sForeImage)) render.FillRect(rc, m_dwForeColor);
    render.PopClip();
}

}  // namespace vell
