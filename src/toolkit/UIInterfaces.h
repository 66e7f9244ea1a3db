#pragma once
// What windows implement to hear from the toolkit: notifications from controls, a look at
// every window message before the toolkit handles it, and custom controls while a skin is built.
#include "UIDefs.h"

#include <string>

namespace vell {

class CControlUI;

// A notification from a control: "windowinit", "click", "return", "setfocus", "killfocus",
// "selectchanged", "textchanged", "itemclick", "itemselect", "timer", ...
struct TNotifyUI {
    std::string sType;
    CControlUI* pSender = nullptr;
    std::uint32_t dwTimestamp = 0;
    POINT ptMouse;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    // Set bHandled to stop the message here; the returned value is then its result.
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    // A control for a class name the toolkit does not know, or nullptr.
    virtual CControlUI* CreateControl(const std::string& className) = 0;
};

// Events the paint manager sends to a control (CControlUI::DoEvent).
enum UIEventType {
    UIEVENT_MOUSEMOVE = 1,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_DBLCLICK,
    UIEVENT_SCROLLWHEEL,
    UIEVENT_KEYDOWN,
    UIEVENT_CHAR,       // text typed or committed by an input method: sText
    UIEVENT_IMECOMPOSE, // composition text still being edited: sText
    UIEVENT_SETFOCUS,
    UIEVENT_KILLFOCUS,
    UIEVENT_TIMER,
};

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    std::uint32_t dwTimestamp = 0;
    POINT ptMouse;
    std::string sText;
    WORD wKeyState = 0;  // MK_* for mouse events
    WPARAM wParam = 0;   // key code, timer id, wheel delta
    LPARAM lParam = 0;
};

}  // namespace vell
