#pragma once
// A bar filled in proportion to its value between min and max, with an optional fore image.
#include "CLabelUI.h"

namespace vell {

class CProgressUI : public CLabelUI {
public:
    static constexpr const char* kInterfaceName = "Progress";

    CProgressUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    bool IsHorizontal() const;
    void SetHorizontal(bool horizontal = true);
    int GetMinValue() const;
    void SetMinValue(int min);
    int GetMaxValue() const;
    void SetMaxValue(int max);
    int GetValue() const;
    void SetValue(int value);  // clamped to [min, max]
    std::string GetForeImage() const;
    void SetForeImage(const std::string& image);
    DWORD GetForeColor() const;
    void SetForeColor(DWORD color);

    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(UIRender& render) override;

protected:
    bool m_bHorizontal = true;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    std::string m_sForeImage;
    DWORD m_dwForeColor = 0xFF3D8BFD;
};

}  // namespace vell
