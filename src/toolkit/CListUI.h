#pragma once
// A scrolling column of rows (usually CListContainerElementUI) with one selected row.
#include "CVerticalLayoutUI.h"

namespace vell {

class CListUI : public CVerticalLayoutUI {
public:
    static constexpr const char* kInterfaceName = "List";

    CListUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control) override;
    bool RemoveAt(int index) override;
    void RemoveAll() override;

    int GetCurSel() const;
    // Selects the row at index (-1: none), sends "itemselect" and scrolls it into view.
    bool SelectItem(int index, bool takeFocus = false);
    void EnsureVisible(int index);

    // Row colours and images applied to rows as they are drawn.
    DWORD GetItemBkColor() const;
    DWORD GetItemHotBkColor() const;
    DWORD GetItemSelectedBkColor() const;
    std::string GetItemHotImage() const;
    std::string GetItemSelectedImage() const;

    void DoEvent(TEventUI& event) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    void RenumberRows();

    int m_iCurSel = -1;
    DWORD m_dwItemBkColor = 0;
    DWORD m_dwItemHotBkColor = 0;
    DWORD m_dwItemSelectedBkColor = 0;
    std::string m_sItemHotImage;
    std::string m_sItemSelectedImage;
};

}  // namespace vell
