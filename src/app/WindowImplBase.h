#pragma once
// The base of every window of the program: a borderless toolkit window whose controls come from
// a skin file. It gives all windows the same frame (hit-testing for dragging and resizing from
// the skin's caption band and size box, rounded corners, maximising to the work area), the same
// keys (Escape closes with result 1), the same close (the window manager's close ends the
// program, except for a window beside its owner, which it closes) and a message dispatch that
// derived windows extend: they catch their own messages in HandleMessage and call this class's
// HandleMessage for the rest. Every window shows the program's icon.
#include <string>

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/UIInterfaces.h"

namespace vell {

class WindowImplBase : public CWindowWnd, public INotifyUI, public IMessageFilterUI, public IDialogBuilderCallback {
public:
    WindowImplBase() = default;
    ~WindowImplBase() override = default;

    // No custom controls: skins use the toolkit's own classes.
    CControlUI* CreateControl(const std::string& className) override;
    // Key filter: Enter and Escape go to HandleDefaultKey; the message itself is never stopped,
    // so the key also reaches its normal target.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    CPaintManagerUI& PaintManager() { return m_PaintManager; }

protected:
    UINT GetClassStyle() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    virtual void InitWindow() {}
    // The handlers from OnClose to OnMouseMove get the handled flag set; to pass a message on
    // they clear it and return 0. HandleCustomMessage gets every other message, and those the
    // handlers passed on, with the flag cleared; it sets the flag for what it takes.
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnNcActivate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnNcCalcSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnNcPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

    // The folder of this window's skin and images: "skin/res/" in the resource folder. The
    // window's paint manager is given it when the window is created.
    virtual std::string GetSkinFolder();
    virtual std::string GetSkinFile() = 0;
    // Enter: not handled. Escape: closes the window with result 1, handled.
    virtual LRESULT HandleDefaultKey(WPARAM wParam);

    CPaintManagerUI m_PaintManager;

private:
    // Posted to itself when the window was sized below the skin's "mininfo".
    static constexpr UINT kKeepMinimumSize = WM_USER + 0x3F0;
    void KeepMinimumSize();
    bool m_bKeepMinimumPosted = false;
};

}  // namespace vell
