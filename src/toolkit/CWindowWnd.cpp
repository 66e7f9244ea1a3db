/*
 * Ties a window object to a window-system handle. Create registers a Target that forwards the
 * handle's messages to Dispatch and on to the virtual HandleMessage. It adds a WindowHost record,
 * sends WM_CREATE and WM_SIZE, and only then realizes the window. The object and its host point at
 * each other until the destructor cuts both links. ShowModal runs a nested loop with the owner
 * disabled and returns the result Close stored.
 */
#include "CWindowWnd.h"

#include "CPaintManagerUI.h"
#include "WindowApi.h"
#include "WindowSystem.h"

#include "platform/MessageQueue.h"

#include <algorithm>

namespace vell {

// Hands the messages of the window's handle to the window object.
struct CWindowWnd::Target final : MessageTarget {
    explicit Target(CWindowWnd* w) : wnd(w) {}
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The destructor sets wnd to nullptr, so a message reaching the handle after the object is
        // gone is answered with 0.
        return wnd ? wnd->Dispatch(message, wParam, lParam) : 0;
    }
    CWindowWnd* wnd;
};

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd() {
    // The object goes before its window: the window goes too, without calling back into
    // an object that is half destroyed.
    if (m_hWnd) {
        // Both links are cut before Destroy, so messages raised while the window is torn down
        // reach no object.
        if (WindowHost* host = WindowSystem::Find(m_hWnd)) host->wnd = nullptr;
        if (m_target) m_target->wnd = nullptr;
        WindowSystem::Destroy(m_hWnd);
    }
    delete m_target;
}

HWND CWindowWnd::GetHWND() const { return m_hWnd; }
CWindowWnd::operator HWND() const { return m_hWnd; }

std::string CWindowWnd::GetSuperClassName() const { return {}; }
UINT CWindowWnd::GetClassStyle() const { return 0; }

HWND CWindowWnd::Create(HWND parent, const std::string& name, DWORD style, DWORD exStyle, const RECT& rc, HMENU menu) {
    return Create(parent, name, style, exStyle, rc.left, rc.top, rc.Width(), rc.Height(), menu);
}

HWND CWindowWnd::Create(HWND parent, const std::string& name, DWORD style, DWORD exStyle, int x, int y, int cx,
                        int cy, HMENU) {
    // An object holds at most one window, and nothing is created when the window system cannot
    // start.
    if (m_hWnd || !WindowSystem::Ensure()) return nullptr;
    // A child window whose parent is not a known window is refused. A top-level window with an
    // unknown parent is created with no parent.
    bool child = (style & WS_CHILD) && WindowSystem::Find(parent);
    if ((style & WS_CHILD) && !child) return nullptr;  // a child window needs a living parent
    if (!m_target) m_target = new Target(this);
    m_target->wnd = this;

    auto host = std::make_unique<WindowHost>();
    host->wnd = this;
    host->parent = WindowSystem::Find(parent) ? parent : nullptr;
    host->child = child;
    host->style = style;
    host->exStyle = exStyle;
    host->title = name;
    bool defaultPos = x == CW_USEDEFAULT || y == CW_USEDEFAULT;
    bool defaultSize = cx == CW_USEDEFAULT || cy == CW_USEDEFAULT;
    // Default position and size start at 0 and are filled in after WM_CREATE, whose handler may
    // have set up the paint manager whose skin gives the size.
    if (defaultPos) x = y = 0;
    if (defaultSize) cx = cy = 0;
    host->rect = RECT{x, y, x + cx, y + cy};
    // The handle is stored before WM_CREATE is sent, so the handler can already use m_hWnd.
    host->hwnd = RegisterWindowHandle(m_target);
    m_hWnd = host->hwnd;
    WindowHost* h = WindowSystem::Add(std::move(host));

    HWND self = m_hWnd;
    // A WM_CREATE handler that returns -1 or destroys the window ends creation with nullptr. The
    // host is looked up again after each sent message because a handler may have removed it.
    if (SendMessage(WM_CREATE, 0, 0) == -1 || !WindowSystem::Find(self)) {
        if (WindowSystem::Find(self)) WindowSystem::Destroy(self);
        return nullptr;
    }
    h = WindowSystem::Find(self);
    // The skin gives the size when the caller left it open.
    if (defaultSize && h->rect.Width() == 0 && h->rect.Height() == 0) {
        // The size is 400 by 300 when there is no paint manager or its initial size has a zero
        // part.
        SIZE size{400, 300};
        if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(self)) {
            SIZE init = pm->GetInitSize();
            if (init.cx > 0 && init.cy > 0) size = init;
        }
        h->rect.right = h->rect.left + size.cx;
        h->rect.bottom = h->rect.top + size.cy;
    }
    if (defaultPos && !child) {
        RECT work = GetMonitorWorkArea(nullptr);
        int w = h->rect.Width(), hh = h->rect.Height();
        // The window is centred in the work area: with a work area 1920 wide at 0, a 400-wide
        // window gets left 760.
        h->rect = RECT{work.left + (work.Width() - w) / 2, work.top + (work.Height() - hh) / 2, 0, 0};
        h->rect.right = h->rect.left + w;
        h->rect.bottom = h->rect.top + hh;
    }
    // WM_SIZE lets the handler lay out before the window is realized and shown.
    SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(h->rect.Width(), h->rect.Height()));
    h = WindowSystem::Find(self);
    if (!h) return nullptr;
    if (!WindowSystem::Realize(h)) {
        WindowSystem::Destroy(self);
        return nullptr;
    }
    // A tool window is shown without taking the keyboard focus.
    if (style & WS_VISIBLE) WindowSystem::Show(h, true, !(exStyle & WS_EX_TOOLWINDOW));
    return self;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (WindowHost* host = WindowSystem::Find(m_hWnd)) WindowSystem::Show(host, show, takeFocus);
}

UINT CWindowWnd::ShowModal() {
    HWND self = m_hWnd;
    WindowHost* host = WindowSystem::Find(self);
    if (!host) return static_cast<UINT>(-1);
    // The owner (its whole top-level window) gets no input until this one is gone.
    HWND owner = WindowSystem::TopLevelOf(host->parent);
    // The owner is re-enabled afterwards only if it was enabled before, so a nested modal does not
    // enable an owner that an outer dialog disabled.
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    // The keyboard comes back to the window that had it, whose paint manager still knows the
    // control that had the focus.
    HWND focusBefore = WindowSystem::KeyFocus();
    if (ownerWasEnabled) EnableWindow(owner, false);
    host->modal = true;
    WindowSystem::SetModal(host, true);
    WindowSystem::Show(host, true, true);
    bool closed = WindowSystem::RunLoop(self);
    UINT result = WindowSystem::TakeModalResult(self);
    if (WindowHost* h = WindowSystem::Find(self)) WindowSystem::SetModal(h, false);
    if (ownerWasEnabled && IsWindow(owner)) {
        EnableWindow(owner, true);
        if (WindowHost* o = WindowSystem::Find(owner)) WindowSystem::Show(o, true, true);
    }
    if (closed && focusBefore != self && WindowSystem::Find(focusBefore) && IsWindowVisible(focusBefore))
        WindowSystem::SetKeyFocus(focusBefore);
    // The result is -1 when there is no window or the loop ended without this window closing.
    return closed ? result : static_cast<UINT>(-1);
}

void CWindowWnd::Close(UINT ret) {
    if (WindowHost* host = WindowSystem::Find(m_hWnd)) {
        // The result is stored before WM_CLOSE is posted, so the modal loop can take it once the
        // window closes; wParam carries it as well.
        host->modalResult = ret;
        PostMessage(WM_CLOSE, ret, 0);
    }
}

void CWindowWnd::CenterWindow() {
    WindowHost* host = WindowSystem::Find(m_hWnd);
    if (!host || host->child) return;
    RECT area = GetMonitorWorkArea(m_hWnd);
    // The window is centred over a visible owner's rectangle, otherwise over the monitor's work
    // area, and then kept inside the work area.
    if (WindowHost* owner = WindowSystem::Find(WindowSystem::TopLevelOf(host->parent)); owner && owner->visible)
        area = owner->rect;
    int w = host->rect.Width(), h = host->rect.Height();
    RECT work = GetMonitorWorkArea(m_hWnd);
    int x = area.left + (area.Width() - w) / 2;
    int y = area.top + (area.Height() - h) / 2;
    // Keep the window on the usable part of the display.
    x = std::max(work.left, std::min(x, work.right - w));
    y = std::max(work.top, std::min(y, work.bottom - h));
    WindowSystem::ApplyGeometry(host, RECT{x, y, x + w, y + h}, true);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
    WindowHost* host = WindowSystem::Find(m_hWnd);
    if (!host) return;
    RECT rc = host->rect;
    // A negative size leaves that dimension as it is; the top-left corner never moves.
    if (cx >= 0) rc.right = rc.left + cx;
    if (cy >= 0) rc.bottom = rc.top + cy;
    WindowSystem::ApplyGeometry(host, rc, true);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return vell::SendMessage(m_hWnd, msg, wParam, lParam);
}

bool CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return vell::PostMessage(m_hWnd, msg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // This is the default processing for messages a subclass's HandleMessage does not handle
    // itself.
    return DefWindowProc(m_hWnd, msg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CWindowWnd::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) { return HandleMessage(msg, wParam, lParam); }

}  // namespace vell
