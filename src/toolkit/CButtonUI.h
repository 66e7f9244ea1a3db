#pragma once
// A label that can be clicked: images and text colours by state (normal, hot, pushed, focused,
// disabled). A press and release inside it, Enter or Space while focused, send "click".
#include "CLabelUI.h"

namespace vell {

class CButtonUI : public CLabelUI {
public:
    static constexpr const char* kInterfaceName = "Button";

    CButtonUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    bool Activate() override;
    void SetEnabled(bool enabled = true) override;

    std::string GetNormalImage() const;
    void SetNormalImage(const std::string& image);
    std::string GetHotImage() const;
    void SetHotImage(const std::string& image);
    std::string GetPushedImage() const;
    void SetPushedImage(const std::string& image);
    std::string GetFocusedImage() const;
    void SetFocusedImage(const std::string& image);
    std::string GetDisabledImage() const;
    void SetDisabledImage(const std::string& image);
    void SetHotTextColor(DWORD color);
    DWORD GetHotTextColor() const;
    void SetPushedTextColor(DWORD color);
    DWORD GetPushedTextColor() const;
    UINT GetButtonState() const;  // UISTATE_* bits

    void DoEvent(TEventUI& event) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(UIRender& render) override;
    void PaintText(UIRender& render) override;

protected:
    UINT m_uButtonState = 0;
    std::string m_sNormalImage;
    std::string m_sHotImage;
    std::string m_sPushedImage;
    std::string m_sFocusedImage;
    std::string m_sDisabledImage;
    DWORD m_dwHotTextColor = 0;
    DWORD m_dwPushedTextColor = 0;
};

}  // namespace vell
