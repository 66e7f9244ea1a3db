#include "WindowImplBase.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "toolkit/CControlUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {

// The program's icon in every size the package installs: in the resource folder's icons/hicolor
// where a tree carries it there, else in the icon theme beside an installed resource folder
// (<prefix>/share/icons/hicolor next to <prefix>/share/vellstream).
std::vector<std::string> ApplicationIconFiles() {
    namespace fs = std::filesystem;
    const fs::path resources = ResourceFolder();
    for (const fs::path& theme : {resources / "icons" / "hicolor", resources.parent_path() / "icons" / "hicolor"}) {
        std::vector<std::string> files;
        std::error_code ec;
        for (fs::directory_iterator it(theme, ec), end; !ec && it != end; it.increment(ec)) {
            fs::path png = it->path() / "apps" / "vellstream.png";
            if (fs::is_regular_file(png, ec)) files.push_back(png.string());
        }
        if (!files.empty()) {
            std::sort(files.begin(), files.end());
            return files;
        }
    }
    return {};
}

}  // namespace

CControlUI* WindowImplBase::CreateControl(const std::string&) { return nullptr; }

UINT WindowImplBase::GetClassStyle() const { return CS_DBLCLKS; }

std::string WindowImplBase::GetSkinFolder() { return (ResourceFolder() / "skin" / "res").string() + "/"; }

void WindowImplBase::OnFinalMessage(HWND) {
    m_PaintManager.RemovePreMessageFilter(this);
    m_PaintManager.RemoveNotifier(this);
    // The manager forgets the tree; it is ours to free.
    CControlUI* root = m_PaintManager.GetRoot();
    m_PaintManager.ReapObjects(root);
    delete root;
}

LRESULT WindowImplBase::HandleDefaultKey(WPARAM wParam) {
    if (wParam == VK_RETURN) return 0;
    if (wParam == VK_ESCAPE) {
        Close(1);
        return 1;
    }
    return 0;
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool&) {
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) return HandleDefaultKey(wParam);
    return 0;
}

#define VELL_PASS_ON(name)                                               \
    LRESULT WindowImplBase::name(UINT, WPARAM, LPARAM, bool& bHandled) { \
        bHandled = false;                                                \
        return 0;                                                        \
    }
VELL_PASS_ON(OnClose)
VELL_PASS_ON(OnDestroy)
VELL_PASS_ON(OnMouseWheel)
VELL_PASS_ON(OnKeyDown)
VELL_PASS_ON(OnKillFocus)
VELL_PASS_ON(OnSetFocus)
VELL_PASS_ON(OnLButtonDown)
VELL_PASS_ON(OnLButtonUp)
VELL_PASS_ON(OnMouseMove)
VELL_PASS_ON(HandleCustomMessage)
#undef VELL_PASS_ON

LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
    if (IsIconic(m_hWnd)) {
        bHandled = false;
        return 0;
    }
    return wParam == 0 ? 1 : 0;
}

// The whole window is client area and nothing outside it is painted.
LRESULT WindowImplBase::OnNcCalcSize(UINT, WPARAM, LPARAM, bool&) { return 0; }
LRESULT WindowImplBase::OnNcPaint(UINT, WPARAM, LPARAM, bool&) { return 0; }

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool&) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(m_hWnd, &pt);
    RECT client;
    GetClientRect(m_hWnd, &client);

    if (!IsZoomed(m_hWnd)) {
        const RECT& box = m_PaintManager.GetSizeBox();
        if (pt.y < client.top + box.top) {
            if (pt.x < client.left + box.left) return HTTOPLEFT;
            if (pt.x > client.right - box.right) return HTTOPRIGHT;
            return HTTOP;
        }
        if (pt.y > client.bottom - box.bottom) {
            if (pt.x < client.left + box.left) return HTBOTTOMLEFT;
            if (pt.x > client.right - box.right) return HTBOTTOMRIGHT;
            return HTBOTTOM;
        }
        if (pt.x < client.left + box.left) return HTLEFT;
        if (pt.x > client.right - box.right) return HTRIGHT;
    }

    // Any part of the caption band drags the window, except its buttons and options.
    const RECT& caption = m_PaintManager.GetCaptionRect();
    if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
        pt.y < caption.bottom) {
        CControlUI* control = m_PaintManager.FindControl(pt);
        if (control && strcasecmp(control->GetClass().c_str(), "ButtonUI") != 0 &&
            strcasecmp(control->GetClass().c_str(), "OptionUI") != 0)
            return HTCAPTION;
    }
    return HTCLIENT;
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    RECT work = GetMonitorWorkArea(m_hWnd);
    // The maximised window takes the usable area and no more. Its corner is the work area's own,
    // so a panel at the top or left of the display stays uncovered.
    info->ptMaxPosition = POINT{work.left, work.top};
    info->ptMaxSize = POINT{work.Width(), work.Height()};
    // The skin's smallest size, for a window system that holds the window to it while it is
    // sized.
    SIZE least = m_PaintManager.GetMinInfo();
    if (least.cx > 0) info->ptMinTrackSize.x = least.cx;
    if (least.cy > 0) info->ptMinTrackSize.y = least.cy;
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    SIZE corner = m_PaintManager.GetRoundCorner();
    if (!IsIconic(m_hWnd) && (corner.cx != 0 || corner.cy != 0)) SetWindowRoundCorner(m_hWnd, corner.cx, corner.cy);
    // A window sized below the skin's smallest size grows back to it. It happens after this
    // message, not inside it: the window system is still busy with the size it reported.
    if (wParam == SIZE_RESTORED && !m_bKeepMinimumPosted) {
        SIZE least = m_PaintManager.GetMinInfo();
        if (GET_X_LPARAM(lParam) < least.cx || GET_Y_LPARAM(lParam) < least.cy)
            m_bKeepMinimumPosted = PostMessage(kKeepMinimumSize);
    }
    bHandled = false;
    return 0;
}

void WindowImplBase::KeepMinimumSize() {
    m_bKeepMinimumPosted = false;
    if (IsZoomed(m_hWnd) || IsIconic(m_hWnd)) return;
    SIZE least = m_PaintManager.GetMinInfo();
    RECT rc;
    if (!GetWindowRect(m_hWnd, &rc)) return;
    int width = std::max(rc.Width(), static_cast<int>(least.cx));
    int height = std::max(rc.Height(), static_cast<int>(least.cy));
    if (width != rc.Width() || height != rc.Height()) MoveWindow(m_hWnd, rc.left, rc.top, width, height);
}

LRESULT WindowImplBase::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Closing a window that stays beside its owner without holding it (the merchant window
    // beside the main window) closes that window; closing any other window ends the program.
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        WindowManagerHints hints = GetWindowManagerHints(m_hWnd);
        if (hints.owner && !hints.modal) Close();
        else PostQuitMessage(0);
        bHandled = true;
        return 0;
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool&) {
    // Before the first window is made on the screen, so that every one shows the icon.
    static std::once_flag iconOnce;
    std::call_once(iconOnce, [] { SetApplicationIcon(ApplicationIconFiles()); });
    DWORD style = static_cast<DWORD>(GetWindowLong(m_hWnd, GWL_STYLE));
    style &= ~static_cast<DWORD>(WS_CAPTION);
    SetWindowLong(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    RECT client;
    GetClientRect(m_hWnd, &client);
    SetWindowPos(m_hWnd, nullptr, client.left, client.top, client.Width(), client.Height(), SWP_FRAMECHANGED);

    m_PaintManager.Init(m_hWnd);
    m_PaintManager.AddPreMessageFilter(this);
    // This window's own folder: other windows keep theirs.
    m_PaintManager.SetResourceFolder(GetSkinFolder());

    // A missing or broken skin gives a window without controls.
    CDialogBuilder builder;
    CControlUI* root = builder.Create(GetSkinFile(), std::string(), this, &m_PaintManager);
    m_PaintManager.AttachDialog(root);

    m_PaintManager.AddNotifier(this);
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT lRes = 0;
    bool bHandled = true;
    switch (uMsg) {
    case WM_CREATE: lRes = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_CLOSE: lRes = OnClose(uMsg, wParam, lParam, bHandled); break;
    case WM_DESTROY: lRes = OnDestroy(uMsg, wParam, lParam, bHandled); break;
    case WM_NCACTIVATE: lRes = OnNcActivate(uMsg, wParam, lParam, bHandled); break;
    case WM_NCCALCSIZE: lRes = OnNcCalcSize(uMsg, wParam, lParam, bHandled); break;
    case WM_NCPAINT: lRes = OnNcPaint(uMsg, wParam, lParam, bHandled); break;
    case WM_NCHITTEST: lRes = OnNcHitTest(uMsg, wParam, lParam, bHandled); break;
    case WM_GETMINMAXINFO: lRes = OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled); break;
    case WM_MOUSEWHEEL: lRes = OnMouseWheel(uMsg, wParam, lParam, bHandled); break;
    case WM_SIZE: lRes = OnSize(uMsg, wParam, lParam, bHandled); break;
    case WM_SYSCOMMAND: lRes = OnSysCommand(uMsg, wParam, lParam, bHandled); break;
    case WM_KEYDOWN: lRes = OnKeyDown(uMsg, wParam, lParam, bHandled); break;
    case WM_KILLFOCUS: lRes = OnKillFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_SETFOCUS: lRes = OnSetFocus(uMsg, wParam, lParam, bHandled); break;
    case WM_LBUTTONDOWN: lRes = OnLButtonDown(uMsg, wParam, lParam, bHandled); break;
    case WM_LBUTTONUP: lRes = OnLButtonUp(uMsg, wParam, lParam, bHandled); break;
    case WM_MOUSEMOVE: lRes = OnMouseMove(uMsg, wParam, lParam, bHandled); break;
    case kKeepMinimumSize: KeepMinimumSize(); return 0;
    default: bHandled = false; break;
    }
    if (bHandled) return lRes;

    // The flag comes in cleared; a custom handler sets it for what it takes.
    lRes = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    if (bHandled) return lRes;

    if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace vell
