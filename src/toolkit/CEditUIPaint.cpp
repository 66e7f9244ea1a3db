// CEditUI's drawing: the state image, then the text of a one-line field (scrolled to keep the
// caret in view, with the selection, the composition and the caret) or of a multi-line one
// (its visual lines, scrolled, with a slim thumb when there is more than the field shows).
#include "CEditUI.h"
#include "CEditUIText.h"

#include "CPaintManagerUI.h"
#include "UIRender.h"

#include <algorithm>

namespace vell {

namespace {

using edit::CharOffsets;
using edit::kThumbRoom;

// Opaque fill of the multi-line scroll thumb, drawn by PaintMultiLine outside the text clip.
constexpr DWORD kThumbColor = 0xFFC9D1DC;
// Selection fill, painted before the text of its span so the glyphs are drawn over it.
constexpr DWORD kSelectionColor = 0x663D8BFD;

}  // namespace

// Priority is disabled, then focused, then hot. If that state has no image or DrawImage fails, the
// normal image is drawn, so a focused field never shows the hot image.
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
    // Pixel width of the first index characters, cut at a byte offset taken from offsets so UTF-8
    // characters stay whole.
    auto widthTo = [&](int index) { return UIRender::MeasureText(font, shown.substr(0, offsets[index])).cx; };
    int caretX = widthTo(m_iCaret);
    int compositionWidth = m_sComposition.empty() ? 0 : UIRender::MeasureText(font, m_sComposition).cx;
    // Keep the caret (and the composition after it) inside the field.
    int visible = rc.Width() - 1;
    // Example: a field 100 wide gives visible 99; with the caret at 150, no composition and scroll
    // 0, the caret overflows, so scroll becomes 51 and the caret sits at the right edge.
    if (caretX + compositionWidth - m_iScrollX > visible) m_iScrollX = caretX + compositionWidth - visible;
    if (caretX - m_iScrollX < 0) m_iScrollX = caretX;
    int total = offsets.size() > 1 ? widthTo(static_cast<int>(offsets.size()) - 1) : 0;
    // Clamping stops scrolling past the end of the text; text narrower than the field gets scroll
    // 0.
    m_iScrollX = std::clamp(m_iScrollX, 0, std::max(0, total + compositionWidth - visible));

    int lineHeight = UIRender::LineHeight(font);
    int top = rc.top + (rc.Height() - lineHeight) / 2;
    render.PushClip(rc);
    int origin = rc.left - m_iScrollX;
    if (m_bFocused && m_iAnchor != m_iCaret) {
        int a = widthTo(std::min(m_iAnchor, m_iCaret)), b = widthTo(std::max(m_iAnchor, m_iCaret));
        render.FillRect(RECT{origin + a, top, origin + b, top + lineHeight}, kSelectionColor);
    }
    // The text is drawn in two pieces split at the caret, so the composition fits between them and
    // pushes the rest to the right.
    std::string before = shown.substr(0, offsets[m_iCaret]);
    std::string after = shown.substr(offsets[m_iCaret]);
    RECT line{origin, rc.top, origin + total + compositionWidth + 2, rc.bottom};
    render.DrawText(RECT{line.left, line.top, line.left + caretX + 1, line.bottom}, before, font, color,
                    DT_SINGLELINE | DT_VCENTER);
    if (!m_sComposition.empty()) {
        RECT comp{origin + caretX, rc.top, origin + caretX + compositionWidth + 1, rc.bottom};
        render.DrawText(comp, m_sComposition, font, color, DT_SINGLELINE | DT_VCENTER);
        // A one-pixel underline along the bottom of the line box marks the composition.
        render.FillRect(RECT{comp.left, top + lineHeight - 1, comp.right - 1, top + lineHeight}, color);
    }
    render.DrawText(RECT{origin + caretX + compositionWidth, line.top, line.right, line.bottom}, after, font, color,
                    DT_SINGLELINE | DT_VCENTER);
    // The caret is drawn only while the field is focused and editable and m_bCaretShown is set.
    if (m_bFocused && m_bCaretShown && !m_bReadOnly) {
        int x = origin + caretX + compositionWidth;
        render.FillRect(RECT{x, top, x + 1, top + lineHeight}, color);
    }
    render.PopClip();
}

void CEditUI::PaintMultiLine(UIRender& render, const RECT& rc, DWORD color) {
    const TFontInfo& font = m_pManager->GetFontInfo(m_iFont);
    const std::vector<VisualLine> lines = Lines();
    // Read after Lines() so the character offsets match the text the lines were laid out from.
    const std::string shown = m_sLaidOut;
    const auto offsets = CharOffsets(shown);
    // Kept at least 1 so the divisions below never divide by zero.
    const int lineHeight = std::max(1, UIRender::LineHeight(font));
    const int content = static_cast<int>(lines.size()) * lineHeight;
    const int caretLine = LineOf(m_iCaret);
    // The caret's line comes into view after the caret moved or the text changed; the wheel
    // moves the view alone.
    if (m_bFollowCaret) {
        if (caretLine * lineHeight < m_iScrollY) m_iScrollY = caretLine * lineHeight;
        if ((caretLine + 1) * lineHeight > m_iScrollY + rc.Height())
            m_iScrollY = (caretLine + 1) * lineHeight - rc.Height();
        // Cleared so that later paints keep a position chosen with the wheel instead of jumping
        // back to the caret.
        m_bFollowCaret = false;
    }
    m_iScrollY = std::clamp(m_iScrollY, 0, std::max(0, content - rc.Height()));

    auto text = [&](int a, int b) { return shown.substr(offsets[a], offsets[b] - offsets[a]); };
    const int selA = std::min(m_iAnchor, m_iCaret), selB = std::max(m_iAnchor, m_iCaret);
    const int compositionWidth = m_sComposition.empty() ? 0 : UIRender::MeasureText(font, m_sComposition).cx;
    render.PushClip(rc);
    const int first = m_iScrollY / lineHeight;
    // First and last lines that meet the view; a line partly outside is drawn and cut by the clip.
    const int last = std::min(static_cast<int>(lines.size()) - 1, (m_iScrollY + rc.Height()) / lineHeight);
    for (int k = first; k <= last; ++k) {
        const VisualLine& l = lines[k];
        const int top = rc.top + k * lineHeight - m_iScrollY;
        // Using <= l.end lets a selection that starts exactly at a line's end still mark that
        // line's break.
        if (m_bFocused && selA != selB && selA <= l.end && selB > l.start) {
            const int a = std::max(selA, l.start), b = std::min(selB, l.end);
            // A selected line break shows as a little room after the line.
            const int breakRoom =
                selB > l.end && l.end < static_cast<int>(offsets.size()) - 1 && shown[offsets[l.end]] == '\n' ? 4 : 0;
            render.FillRect(RECT{rc.left + XOf(k, a), top, rc.left + XOf(k, b) + breakRoom, top + lineHeight},
                            kSelectionColor);
        }
        // Only the caret's line is split at the caret, clamped into the line; other lines are cut
        // at their end, so the second DrawText gets an empty string.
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
        // The thumb's length is the visible share of the track, at least 12 pixels. Example: track
        // 100 and content 400 give 25, and scroll 150 of 300 puts its top 37 pixels down.
        const int thumb = std::max(12, track * track / content);
        const int top = rc.top + (track - thumb) * m_iScrollY / std::max(1, content - track);
        // Sits in the kThumbRoom strip right of the text rectangle, and is drawn after PopClip so
        // the clip does not hide it.
        const int x = rc.right + kThumbRoom - 3;
        render.DrawRoundRect(RECT{x, top, x + 3, top + thumb}, 1, kThumbColor);
    }
}

}  // namespace vell
