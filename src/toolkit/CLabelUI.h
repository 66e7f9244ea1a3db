#pragma once
// A line of text with its colour, font (an index into the window's fonts), alignment, padding,
// optional end ellipsis and optional {b}...{/b} markup (showhtml="true").
#include "CControlUI.h"

namespace vell {

class CLabelUI : public CControlUI {
public:
    static constexpr const char* kInterfaceName = "Label";

    CLabelUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    void SetTextStyle(UINT style);  // DT_* flags
    UINT GetTextStyle() const;
    void SetTextColor(DWORD color);
    DWORD GetTextColor() const;
    void SetDisabledTextColor(DWORD color);
    DWORD GetDisabledTextColor() const;
    void SetFont(int index);  // -1: the window's default font
    int GetFont() const;
    RECT GetTextPadding() const;
    void SetTextPadding(RECT padding);
    bool IsShowHtml() const;
    void SetShowHtml(bool show = true);

    SIZE EstimateSize(SIZE available) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintText(UIRender& render) override;

protected:
    // The text as drawn (edits in password mode draw bullets).
    virtual std::string DisplayText() const;

    UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    DWORD m_dwTextColor = 0;
    DWORD m_dwDisabledTextColor = 0;
    int m_iFont = -1;
    RECT m_rcTextPadding;
    bool m_bShowHtml = false;
};

}  // namespace vell
