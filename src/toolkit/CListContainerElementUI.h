#pragma once
// One row of a CListUI that holds controls of its own. Clicking it selects it in its list and
// sends "itemclick"; a double click sends "itemactivate".
#include "CContainerUI.h"

namespace vell {

class CListUI;

class CListContainerElementUI : public CContainerUI {
public:
    static constexpr const char* kInterfaceName = "ListContainerElement";

    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    CListUI* GetOwner() const;  // the list it is a row of, or nullptr
    int GetIndex() const;
    void SetIndex(int index);
    bool IsSelected() const;
    // Changes the state only; the list's SelectItem also tells the others.
    bool Select(bool select = true);
    bool IsHot() const;

    void DoEvent(TEventUI& event) override;
    void DoPaint(UIRender& render, const RECT& paint) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    int m_iIndex = -1;
    bool m_bSelected = false;
    bool m_bHot = false;
    bool m_bVerticalLayout = false;
};

}  // namespace vell
