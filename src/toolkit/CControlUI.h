#pragma once
// The base of every control: a rectangle in its window with a name, text, colours, images,
// position rules for its parent's layout, and the state that drawing and input need.
#include "UIInterfaces.h"

#include <functional>
#include <string>

namespace vell {

class CPaintManagerUI;
class UIRender;

// Filters for CControlUI::FindControl.
enum : UINT {
    UIFIND_ALL = 0x0000,
    UIFIND_VISIBLE = 0x0001,
    UIFIND_ENABLED = 0x0002,
    UIFIND_HITTEST = 0x0004,  // data is a POINT*: the control must contain it
    UIFIND_TOP_FIRST = 0x0008,
    UIFIND_ME_FIRST = 0x8000,
};

// Control states for images and colours.
enum : UINT {
    UISTATE_FOCUSED = 0x01,
    UISTATE_SELECTED = 0x02,
    UISTATE_DISABLED = 0x04,
    UISTATE_HOT = 0x08,
    UISTATE_PUSHED = 0x10,
    UISTATE_CAPTURED = 0x40,
};

using FindControlProc = std::function<CControlUI*(CControlUI*, void*)>;

class CControlUI {
public:
    // The name GetInterface answers to; every control class has its own (As<T> uses it).
    static constexpr const char* kInterfaceName = "Control";

    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual std::string GetName() const;
    virtual void SetName(const std::string& name);
    // The class name, such as "ButtonUI".
    virtual std::string GetClass() const;
    // This control seen as the named kind ("Control", "Button", "Container", ...), or nullptr.
    virtual void* GetInterface(const std::string& name);

    CPaintManagerUI* GetManager() const;
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
    virtual CControlUI* GetParent() const;

    virtual std::string GetText() const;
    virtual void SetText(const std::string& text);

    // Colours are 0xAARRGGBB; 0 draws nothing.
    DWORD GetBkColor() const;
    void SetBkColor(DWORD color);
    DWORD GetBorderColor() const;
    void SetBorderColor(DWORD color);
    int GetBorderSize() const;
    void SetBorderSize(int size);
    // A file name relative to the resource path, or an image description
    // "file='a.png' source='l,t,r,b' dest='l,t,r,b'".
    std::string GetBkImage() const;
    void SetBkImage(const std::string& image);

    // Position in window client co-ordinates, as last laid out.
    virtual const RECT& GetPos() const;
    virtual void SetPos(RECT rc, bool needInvalidate = true);
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual int GetX() const;
    virtual int GetY() const;
    // Outer margin inside the parent's layout.
    virtual RECT GetPadding() const;
    virtual void SetPadding(RECT padding);
    // A floating control sits at its own position, relative to its parent's top left corner.
    virtual bool IsFloat() const;
    virtual void SetFloat(bool isFloat = true);
    virtual SIZE GetFixedXY() const;
    virtual void SetFixedXY(SIZE xy);
    // 0: take what the layout gives.
    virtual int GetFixedWidth() const;
    virtual void SetFixedWidth(int cx);
    virtual int GetFixedHeight() const;
    virtual void SetFixedHeight(int cy);
    virtual int GetMinWidth() const;
    virtual void SetMinWidth(int cx);
    virtual int GetMaxWidth() const;
    virtual void SetMaxWidth(int cx);
    virtual int GetMinHeight() const;
    virtual void SetMinHeight(int cy);
    virtual int GetMaxHeight() const;
    virtual void SetMaxHeight(int cy);
    // The size the layout should give, given what is available.
    virtual SIZE EstimateSize(SIZE available);

    virtual std::string GetToolTip() const;
    virtual void SetToolTip(const std::string& text);

    std::string GetUserData() const;
    void SetUserData(const std::string& text);
    UINT_PTR GetTag() const;
    void SetTag(UINT_PTR tag);

    virtual bool IsVisible() const;  // itself and every parent
    virtual void SetVisible(bool visible = true);
    virtual void SetInternVisible(bool visible = true);  // a parent hid or showed it
    virtual bool IsEnabled() const;
    virtual void SetEnabled(bool enabled = true);
    virtual bool IsMouseEnabled() const;
    virtual void SetMouseEnabled(bool enabled = true);
    virtual bool IsKeyboardEnabled() const;
    virtual void SetKeyboardEnabled(bool enabled = true);
    virtual bool IsFocused() const;
    virtual void SetFocus();
    // Clicked by the user or by code: reports false when the control cannot act.
    virtual bool Activate();

    virtual CControlUI* FindControl(const FindControlProc& proc, void* data, UINT flags);

    void Invalidate();
    bool IsUpdateNeeded() const;
    void NeedUpdate();        // its own layout
    void NeedParentUpdate();  // its parent's layout, when its size rules changed

    virtual void Init();
    virtual void DoInit();
    virtual void Event(TEventUI& event);  // offers the event to the listeners, then DoEvent
    virtual void DoEvent(TEventUI& event);

    // name="value" pairs separated by blanks, as skins write them.
    void ApplyAttributeList(const std::string& list);
    virtual void SetAttribute(const std::string& name, const std::string& value);

    virtual void DoPaint(UIRender& render, const RECT& paint);
    virtual void PaintBkColor(UIRender& render);
    virtual void PaintBkImage(UIRender& render);
    virtual void PaintStatusImage(UIRender& render);
    virtual void PaintText(UIRender& render);
    virtual void PaintBorder(UIRender& render);

    // Called for every event before DoEvent; returning false swallows it.
    std::function<bool(TEventUI&)> OnEvent;

protected:
    // Draws an image description into this control's rectangle; false when it cannot be found.
    bool DrawImage(UIRender& render, const std::string& image);

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    std::string m_sName;
    std::string m_sText;
    std::string m_sToolTip;
    std::string m_sUserData;
    UINT_PTR m_pTag = 0;
    bool m_bUpdateNeeded = true;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bSetPos = false;  // inside SetPos, so invalidation does not recurse
    RECT m_rcItem;
    RECT m_rcPadding;
    SIZE m_cXY;
    SIZE m_cxyFixed;
    SIZE m_cxyMin;
    SIZE m_cxyMax{9999, 9999};
    DWORD m_dwBackColor = 0;
    DWORD m_dwBorderColor = 0;
    int m_nBorderSize = 0;
    std::string m_sBkImage;
};

// The control seen as a T (a control class with its kInterfaceName), or nullptr for nullptr
// and for a control of another kind. It is a test of kind and so says nothing; lookups by name
// that must find a T use CPaintManagerUI::FindControlAs, which reports a miss.
template <class T>
T* As(CControlUI* control) {
    return control ? static_cast<T*>(control->GetInterface(T::kInterfaceName)) : nullptr;
}

}  // namespace vell
