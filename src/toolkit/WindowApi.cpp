/*
 * Gives the toolkit a Win32-style window API over WindowSystem's hosts. Each call resolves the
 * handle with WindowSystem::Find, then reads or changes that WindowHost. Showing, geometry,
 * painting and composing go to WindowSystem, while minimising, titles, the clipboard and display
 * bounds go straight to SDL. Most calls return false, zero, null or an empty value for a handle
 * that no longer resolves. After a call into WindowSystem::Show, SetMaximized or ApplyGeometry,
 * the host is looked up again before it is used. DefWindowProc turns close, system-command and
 * caption double-click messages back into these same calls through SendMessage.
 */
#include "WindowApi.h"

#include "UIRender.h"
#include "WindowSystem.h"

#include "platform/Image.h"
#include "platform/MessageQueue.h"

#include <SDL.h>

#include <algorithm>

namespace vell {

bool StartWindowSystem() { return WindowSystem::Ensure(); }

bool IsWindow(HWND hwnd) { return WindowSystem::Find(hwnd) != nullptr; }

bool IsWindowVisible(HWND hwnd) {
    // The walk climbs through parents only while the host is a child; any hidden window on the way
    // gives false. An unknown handle skips the loop and fails the IsWindow check.
    for (WindowHost* h = WindowSystem::Find(hwnd); h; h = h->child ? WindowSystem::Find(h->parent) : nullptr)
        if (!h->visible) return false;
    return IsWindow(hwnd);
}

bool IsWindowEnabled(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h && h->enabled;
}

bool EnableWindow(HWND hwnd, bool enable) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return false;
    // Returns whether the window was disabled before this call; WS_DISABLED in style is kept in
    // step with enabled.
    bool wasDisabled = !h->enabled;
    h->enabled = enable;
    if (enable) h->style &= ~WS_DISABLED;
    else h->style |= WS_DISABLED;
    return wasDisabled;
}

bool IsZoomed(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h && h->maximized;
}

bool IsIconic(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h && h->minimized;
}

bool ShowWindow(HWND hwnd, int cmd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return false;
    // Returns the visibility from before the command.
    bool wasVisible = h->visible;
    switch (cmd) {
    case SW_HIDE: WindowSystem::Show(h, false, false); break;
    case SW_MAXIMIZE:
        WindowSystem::Show(h, true, true);
        // The host is looked up again after Show before it is maximised.
        if ((h = WindowSystem::Find(hwnd))) WindowSystem::SetMaximized(h, true);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        // Minimising sets the flag directly and leaves visibility as it was.
        if (h->sdl) SDL_MinimizeWindow(h->sdl);
        h->minimized = true;
        break;
    case SW_RESTORE:
        // Restore undoes a minimise first, otherwise a maximise, and in both cases then shows and
        // activates the window.
        if (h->minimized) {
            if (h->sdl) SDL_RestoreWindow(h->sdl);
            h->minimized = false;
        } else if (h->maximized) {
            WindowSystem::SetMaximized(h, false);
        }
        if ((h = WindowSystem::Find(hwnd))) WindowSystem::Show(h, true, true);
        break;
    case SW_SHOWNOACTIVATE: WindowSystem::Show(h, true, false); break;
    // Any other command shows and activates the window.
    default: WindowSystem::Show(h, true, true); break;
    }
    return wasVisible;
}

bool DestroyWindow(HWND hwnd) { return WindowSystem::Destroy(hwnd); }

HWND GetParent(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h ? h->parent : nullptr;
}

HWND GetTopLevelWindow(HWND hwnd) { return WindowSystem::TopLevelOf(hwnd); }

std::string GetWindowClassName(HWND hwnd) { return WindowSystem::ClassNameOf(hwnd); }

std::vector<HWND> ListWindowsByShowOrder() { return WindowSystem::ByShowOrder(); }

std::uint32_t GetSdlWindowId(HWND hwnd) {
    // The id comes from the top-level host, and is 0 when that host has no SDL window.
    WindowHost* top = WindowSystem::Find(WindowSystem::TopLevelOf(hwnd));
    return top && top->sdl ? SDL_GetWindowID(top->sdl) : 0;
}

bool SetWindowDialog(HWND hwnd, bool dialog) {
    WindowHost* h = WindowSystem::Find(hwnd);
    // Only top-level windows take the dialog flag; a child host returns false.
    if (!h || h->child) return false;
    h->dialog = dialog;
    return true;
}

WindowManagerHints GetWindowManagerHints(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h && !h->child ? h->hints : WindowManagerHints{};
}

int SetApplicationIcon(const std::vector<std::string>& pngFiles) {
    std::vector<Image> icons;
    for (const std::string& file : pngFiles)
        if (std::optional<Image> image = Image::Load(file); image && image->Width() > 0 && image->Height() > 0)
            icons.push_back(std::move(*image));
    // Counts only the files that decoded to a non-empty image; the others are skipped.
    int taken = static_cast<int>(icons.size());
    WindowSystem::SetIcon(std::move(icons));
    return taken;
}

HWND WindowFromPoint(POINT screen) { return WindowSystem::WindowAt(screen, true); }

HWND DeepestWindowFromPoint(POINT screen) { return WindowSystem::WindowAt(screen, false); }

bool GetWindowRect(HWND hwnd, RECT* rc) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h || !rc) return false;
    // Window rects are the top-level host's rect plus the position inside it. For example, a top
    // level at (100,50) with a child at {10,20,110,60} inside it gives {110,70,210,110}.
    RECT inTop = WindowSystem::RectInTopLevel(hwnd);
    WindowHost* top = WindowSystem::Find(WindowSystem::TopLevelOf(hwnd));
    *rc = RECT{top->rect.left + inTop.left, top->rect.top + inTop.top, top->rect.left + inTop.right,
               top->rect.top + inTop.bottom};
    return true;
}

bool GetClientRect(HWND hwnd, RECT* rc) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h || !rc) return false;
    *rc = RECT{0, 0, h->rect.Width(), h->rect.Height()};
    return true;
}

bool ScreenToClient(HWND hwnd, POINT* pt) {
    RECT rc;
    if (!pt || !GetWindowRect(hwnd, &rc)) return false;
    // Both conversions offset by the window rect's top-left corner.
    pt->x -= rc.left;
    pt->y -= rc.top;
    return true;
}

bool ClientToScreen(HWND hwnd, POINT* pt) {
    RECT rc;
    if (!pt || !GetWindowRect(hwnd, &rc)) return false;
    pt->x += rc.left;
    pt->y += rc.top;
    return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return false;
    // Negative sizes become 0; the repaint flag is ignored.
    WindowSystem::ApplyGeometry(h, RECT{x, y, x + std::max(0, cx), y + std::max(0, cy)}, true);
    return true;
}

// The insert-after handle is ignored, so this call never changes stacking order.
bool SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return false;
    RECT rc = h->rect;
    if (!(flags & SWP_NOMOVE)) {
        // SWP_NOMOVE keeps the position and SWP_NOSIZE keeps the size. For example, SWP_NOMOVE
        // with cx 200 and cy 100 keeps left and top and sets a 200x100 size.
        int w = rc.Width(), hh = rc.Height();
        rc = RECT{x, y, x + w, y + hh};
    }
    if (!(flags & SWP_NOSIZE)) {
        rc.right = rc.left + std::max(0, cx);
        rc.bottom = rc.top + std::max(0, cy);
    }
    WindowSystem::ApplyGeometry(h, rc, true);
    // Show and hide flags act after the geometry, on a freshly looked-up host.
    if ((h = WindowSystem::Find(hwnd))) {
        if (flags & SWP_SHOWWINDOW) WindowSystem::Show(h, true, !(flags & SWP_NOACTIVATE));
        if (flags & SWP_HIDEWINDOW) WindowSystem::Show(h, false, false);
    }
    return true;
}

DWORD GetWindowStyle(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    // WS_VISIBLE and WS_MAXIMIZE are derived from the host's state, not stored in style.
    return h ? (h->style | (h->visible ? DWORD(WS_VISIBLE) : 0u) | (h->maximized ? DWORD(WS_MAXIMIZE) : 0u)) : 0;
}

DWORD GetWindowExStyle(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h ? h->exStyle : 0;
}

std::intptr_t GetWindowLong(HWND hwnd, int index) {
    if (index == GWL_STYLE) return GetWindowStyle(hwnd);
    if (index == GWL_EXSTYLE) return GetWindowExStyle(hwnd);
    // Indices other than GWL_STYLE and GWL_EXSTYLE read as 0.
    return 0;
}

std::intptr_t SetWindowLong(HWND hwnd, int index, std::intptr_t value) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return 0;
    // The old value returned includes the derived visible and maximise bits.
    std::intptr_t old = GetWindowLong(hwnd, index);
    // Frame bits change nothing on screen: every window is borderless and draws its frame.
    if (index == GWL_STYLE) h->style = static_cast<DWORD>(value) & ~DWORD(WS_VISIBLE | WS_MAXIMIZE);
    if (index == GWL_EXSTYLE) h->exStyle = static_cast<DWORD>(value);
    return old;
}

std::string GetWindowText(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h ? h->title : std::string();
}

bool SetWindowText(HWND hwnd, const std::string& text) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return false;
    h->title = text;
    if (h->sdl) SDL_SetWindowTitle(h->sdl, text.c_str());
    return true;
}

RECT GetMonitorWorkArea(HWND hwnd) {
    // A fixed 1024x768 area is the fallback when the window system cannot start or both display
    // queries fail.
    if (!WindowSystem::Ensure()) return RECT{0, 0, 1024, 768};
    int display = 0;
    WindowHost* top = WindowSystem::Find(WindowSystem::TopLevelOf(hwnd));
    // A negative display index from SDL is treated as display 0.
    if (top && top->sdl) display = std::max(0, SDL_GetWindowDisplayIndex(top->sdl));
    SDL_Rect r;
    // The usable bounds come first, with the full display bounds as the fallback.
    if (SDL_GetDisplayUsableBounds(display, &r) != 0 && SDL_GetDisplayBounds(display, &r) != 0)
        return RECT{0, 0, 1024, 768};
    return RECT{r.x, r.y, r.x + r.w, r.y + r.h};
}

bool SetWindowRoundCorner(HWND hwnd, int cx, int cy) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h || h->child) return false;
    SIZE corner{std::max(0, cx), std::max(0, cy)};
    // An unchanged corner returns true without a repaint.
    if (corner.cx == h->roundCorner.cx && corner.cy == h->roundCorner.cy) return true;
    h->roundCorner = corner;
    // The whole window is marked dirty so the corners are redrawn with the new shape.
    h->dirty = RECT{0, 0, h->rect.Width(), h->rect.Height()};
    WindowSystem::RequestPaint(hwnd);
    return true;
}

SIZE GetWindowRoundCorner(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    return h ? h->roundCorner : SIZE{};
}

HWND GetFocusWindow() { return WindowSystem::KeyFocus(); }

bool SetFocusWindow(HWND hwnd) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return false;
    // Focus is given by showing the window with its current visibility and activation set.
    WindowSystem::Show(h, h->visible, true);
    return true;
}

void SetTextInput(HWND hwnd, bool active, const RECT& caret) { WindowSystem::SetTextInput(hwnd, active, caret); }

bool IsKeyDown(WPARAM vk) { return WindowSystem::KeyDown(vk); }

std::string GetClipboardText() {
    if (!WindowSystem::Ensure() || !SDL_HasClipboardText()) return {};
    // SDL's copy of the text is copied into out and then released with SDL_free.
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

bool SetClipboardText(const std::string& text) {
    return WindowSystem::Ensure() && SDL_SetClipboardText(text.c_str()) == 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowHost* h = WindowSystem::Find(hwnd);
    if (!h) return 0;
    switch (msg) {
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    // The whole window counts as client area; windows that draw their own caption answer this
    // message themselves.
    case WM_NCHITTEST: return HTCLIENT;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4) return SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off before matching.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: return SendMessage(hwnd, WM_CLOSE, 0, 0);
        case SC_MAXIMIZE: WindowSystem::SetMaximized(h, true); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        default: return 0;
        }
    case WM_NCLBUTTONDBLCLK:
        // A double click on the caption band maximises or restores a window that may be
        // maximised.
        if (wParam == static_cast<WPARAM>(HTCAPTION) && (h->style & WS_MAXIMIZEBOX) && !h->child)
            return SendMessage(hwnd, WM_SYSCOMMAND, h->maximized ? SC_RESTORE : SC_MAXIMIZE, lParam);
        return 0;
    default: return 0;
    }
}

bool SaveWindowImage(HWND hwnd, const std::string& pngPath) {
    SDL_Surface* surface = WindowSystem::Compose(hwnd);
    if (!surface) return false;
    // The composed surface is converted to packed RGBA rows of w*4 bytes, then freed here once it
    // has been copied.
    std::vector<std::uint8_t> rgba(static_cast<size_t>(surface->w) * surface->h * 4);
    SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                      SDL_PIXELFORMAT_RGBA32, rgba.data(), surface->w * 4);
    Image image(surface->w, surface->h, std::move(rgba));
    SDL_FreeSurface(surface);
    return image.Save(pngPath);
}

}  // namespace vell

// X11's headers define None, Status, Bool and more as macros: nothing may follow them but this.
#include <SDL_syswm.h>

namespace vell {

unsigned long GetX11Window(HWND hwnd) {
    WindowHost* top = WindowSystem::Find(WindowSystem::TopLevelOf(hwnd));
    if (!top || !top->sdl) return 0;
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the version field filled in first.
    SDL_VERSION(&info.version);
    // Returns 0 unless the top-level window runs under X11.
    if (!SDL_GetWindowWMInfo(top->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

}  // namespace vell
