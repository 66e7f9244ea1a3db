#pragma once
// A control that holds others. By itself it gives every child its whole inner rectangle (inset
// taken off); the layouts arrange them in a row or a column. It can scroll vertically.
#include "CControlUI.h"

#include <vector>

namespace vell {

class CContainerUI : public CControlUI {
public:
    static constexpr const char* kInterfaceName = "Container";

    CContainerUI();
    ~CContainerUI() override;

    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    // Item operations. Indexes out of range give nullptr / false. A removed item is deleted
    // unless auto-destroy was turned off.
    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(CControlUI* control) const;  // -1 when not a child
    bool SetItemIndex(CControlUI* control, int index);
    int GetCount() const;
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    virtual bool Remove(CControlUI* control);
    virtual bool RemoveAt(int index);
    virtual void RemoveAll();
    bool IsAutoDestroy() const;
    void SetAutoDestroy(bool autoDestroy);

    RECT GetInset() const;
    void SetInset(RECT inset);
    int GetChildPadding() const;
    void SetChildPadding(int padding);
    bool IsMouseChildEnabled() const;
    void SetMouseChildEnabled(bool enabled = true);

    // Vertical scrolling; the range is the content height beyond the visible height.
    void EnableScrollBar(bool enable = true);
    bool IsScrollBarEnabled() const;
    SIZE GetScrollPos() const;
    SIZE GetScrollRange() const;
    void SetScrollPos(SIZE pos);
    void LineUp();
    void LineDown();
    void PageUp();
    void PageDown();
    void HomeUp();
    void EndDown();
    int GetScrollStep() const;
    void SetScrollStep(int step);

    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetEnabled(bool enabled = true) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(UIRender& render, const RECT& paint) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    CControlUI* FindControl(const FindControlProc& proc, void* data, UINT flags) override;

    // Finds a child (at any depth) by name.
    CControlUI* FindSubControl(const std::string& name);

protected:
    // Takes the focus away when it lies with the control or below it (never this container).
    void ReleaseFocusWithin(CControlUI* control);
    // Places a floating child at its fixed position relative to this container.
    void SetFloatPos(int index);
    // Records how tall the content is, clamps the scroll position and shifts by it.
    void ProcessScrollBar(RECT rc, int contentHeight);
    // The inner rectangle after inset and scroll bar.
    RECT InnerRect() const;
    // rc less the inset, never inside out.
    RECT Inset(RECT rc) const;
    void PaintScrollBar(UIRender& render);
    // The strip the scroll bar is drawn in, right of the inner rectangle.
    RECT ScrollBarRect() const;
    // The scroll bar is no control of its own, so nothing else marks its strip for drawing
    // when the thumb moves or changes colour.
    void InvalidateScrollBar();

    std::vector<CControlUI*> m_items;
    RECT m_rcInset;
    int m_iChildPadding = 0;
    bool m_bAutoDestroy = true;
    bool m_bMouseChildEnabled = true;
    bool m_bScrollEnabled = false;
    int m_nScrollStep = 30;
    int m_nScrollPos = 0;
    int m_nScrollRange = 0;
    bool m_bScrollDragging = false;
    int m_nScrollDragStartY = 0;
    int m_nScrollDragStartPos = 0;
    static constexpr int kScrollBarWidth = 8;
};

}  // namespace vell
