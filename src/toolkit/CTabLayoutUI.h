#pragma once
// Pages on top of each other; only the selected one is visible.
#include "CContainerUI.h"

namespace vell {

class CTabLayoutUI : public CContainerUI {
public:
    static constexpr const char* kInterfaceName = "TabLayout";

    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control) override;
    void RemoveAll() override;
    int GetCurSel() const;
    // Shows the page at index and hides the others; false when out of range.
    bool SelectItem(int index);
    bool SelectItem(CControlUI* control);

    void SetPos(RECT rc, bool needInvalidate = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    int m_iCurSel = -1;
};

}  // namespace vell
