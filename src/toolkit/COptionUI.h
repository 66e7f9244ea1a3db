#pragma once
// A button that stays selected. Options of one group exclude each other; an option without a
// group toggles. A click sends "click" first, then changes the selection and sends
// "selectchanged".
#include "CButtonUI.h"

namespace vell {

class COptionUI : public CButtonUI {
public:
    static constexpr const char* kInterfaceName = "Option";

    ~COptionUI() override;
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    bool IsSelected() const;
    // Sends "selectchanged" when the state changes and sendNotify is set.
    virtual void Selected(bool selected, bool sendNotify = true);
    std::string GetGroup() const;
    void SetGroup(const std::string& group);
    std::string GetSelectedImage() const;
    void SetSelectedImage(const std::string& image);
    void SetSelectedTextColor(DWORD color);
    DWORD GetSelectedTextColor() const;

    bool Activate() override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(UIRender& render) override;
    void PaintText(UIRender& render) override;

protected:
    bool m_bSelected = false;
    std::string m_sGroup;
    std::string m_sSelectedImage;
    DWORD m_dwSelectedTextColor = 0;
};

}  // namespace vell
