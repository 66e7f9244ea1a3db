#pragma once
// A window of the toolkit. A window without WS_CHILD is a top-level window of its own on the
// screen (borderless; the skin draws the frame). A WS_CHILD window lives inside its parent's
// top-level window, covering a rectangle of its parent's client area, and is drawn there.
// Messages reach HandleMessage: posted ones through the thread's message loop, sent ones
// directly, input translated from the window system in between.
#include "UIDefs.h"

#include <string>

namespace vell {

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const;
    operator HWND() const;

    // Creates the window and sends WM_CREATE (and WM_SIZE). CW_USEDEFAULT for the size takes
    // the size the paint manager learned from the skin during WM_CREATE. Returns nullptr when
    // the window system cannot make the window.
    HWND Create(HWND parent, const std::string& name, DWORD style, DWORD exStyle, const RECT& rc,
                HMENU menu = nullptr);
    HWND Create(HWND parent, const std::string& name, DWORD style, DWORD exStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
                int cy = CW_USEDEFAULT, HMENU menu = nullptr);

    void ShowWindow(bool show = true, bool takeFocus = true);
    // Shows the window and runs a nested message loop until it is destroyed; the owner does not
    // get input meanwhile, and the window manager is told to keep this window above it. The
    // keyboard is this window's meanwhile and goes back to the window that had it. Returns the
    // code given to Close, or -1 when the loop ended by the quit request (the request stays, so
    // the outer loops end too).
    UINT ShowModal();
    // Asks the window to close: posts WM_CLOSE with the code; the default processing of
    // WM_CLOSE destroys the window.
    void Close(UINT ret = IDOK);
    // Centres the window over its owner, or over the usable display area without one.
    void CenterWindow();
    void ResizeClient(int cx = -1, int cy = -1);

    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    virtual std::string GetWindowClassName() const = 0;
    virtual std::string GetSuperClassName() const;
    virtual UINT GetClassStyle() const;
    // Default processing (WM_CLOSE destroys, WM_SYSCOMMAND minimises, maximises, restores and
    // closes, WM_NCHITTEST gives HTCLIENT, ...).
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // After WM_NCDESTROY, when the handle is dead; a window that owns itself deletes itself here.
    virtual void OnFinalMessage(HWND hwnd);

    HWND m_hWnd = nullptr;

private:
    friend class WindowSystem;
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
    struct Target;
    Target* m_target = nullptr;
};

}  // namespace vell
