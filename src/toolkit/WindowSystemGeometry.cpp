// Top-level windows as SDL windows (with the frame's hit test that lets the window system move
// and size them, under Wayland the only way a window moves), positions and sizes, maximising
// and showing, and what the window manager is told of each: its owner, whether it is a dialog
// and modal, the taskbar and the icon.
#include "WindowSystemState.h"

#include "WindowApi.h"

#include <algorithm>

namespace vell {

using namespace windowsystem;

namespace {

// Where the window system may take a press on a top-level window for moving or sizing it. SDL
// asks on every press, before the program sees it, and keeps a press it is given for itself.
SDL_HitTestResult FrameHitTest(SDL_Window*, const SDL_Point* area, void* data) {
    return static_cast<SDL_HitTestResult>(WindowSystem::FrameHitAt(static_cast<HWND>(data), POINT{area->x, area->y}));
}

// A top-level window owned by a shown window stays with it: transient for it, a dialog, out of
// the taskbar. Without a shown owner (its owner hidden, or none) it stands alone, a dialog only
// when it asked to be one.
void ComputeHints(WindowHost* host) {
    WindowHost* owner = WindowSystem::Find(WindowSystem::TopLevelOf(host->parent));
    bool withOwner = owner && owner != host && owner->visible && !owner->destroying;
    WindowManagerHints& hints = host->hints;
    hints.owner = withOwner ? owner->hwnd : nullptr;
    hints.dialog = withOwner || host->dialog;
    hints.skipTaskbar = withOwner || (host->exStyle & WS_EX_TOOLWINDOW);
    // Modal means a modal dialog to a window manager; a login window running its loop alone on
    // the screen is none.
    hints.modal = host->modalLoop && hints.dialog;
    if (withOwner && host->sdl && owner->sdl) SDL_SetWindowModalFor(host->sdl, owner->sdl);
    X11WriteHints(host);
}

void ApplyIcon(WindowHost* host) {
    const std::vector<Image>& icons = S().icons;
    host->hints.icons.clear();
    if (!host->sdl || icons.empty()) return;
    for (const Image& icon : icons) host->hints.icons.push_back(SIZE{icon.Width(), icon.Height()});
    // SDL takes one image (the largest); an X11 window manager gets them all.
    const Image& large = icons.back();
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(large.Pixels().data()), large.Width(),
                                           large.Height(), 32, large.Width() * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface) {
        SDL_SetWindowIcon(host->sdl, surface);
        SDL_FreeSurface(surface);
    }
    X11SetIcon(host, icons);
}

}  // namespace

int WindowSystem::FrameHitAt(HWND hwnd, POINT client) {
    WindowHost* host = Find(hwnd);
    if (!host || host->child || !InputAllowed(hwnd)) return SDL_HITTEST_NORMAL;
    // A child window under the point answers for itself: it is all client area.
    if (WindowIn(hwnd, client) != hwnd) return SDL_HITTEST_NORMAL;
    POINT screen{host->rect.left + client.x, host->rect.top + client.y};
    switch (SendMessage(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y))) {
    case HTCAPTION: return SDL_HITTEST_DRAGGABLE;
    case HTTOPLEFT: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HTTOP: return SDL_HITTEST_RESIZE_TOP;
    case HTTOPRIGHT: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HTRIGHT: return SDL_HITTEST_RESIZE_RIGHT;
    case HTBOTTOMRIGHT: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case HTBOTTOM: return SDL_HITTEST_RESIZE_BOTTOM;
    case HTBOTTOMLEFT: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HTLEFT: return SDL_HITTEST_RESIZE_LEFT;
    default: return SDL_HITTEST_NORMAL;
    }
}

bool WindowSystem::Realize(WindowHost* host) {
    if (host->child || host->sdl) return true;
    Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    if (host->exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR;
    int w = std::max(1, host->rect.Width()), h = std::max(1, host->rect.Height());
    // Wayland shapes no window; there the corners are cut from the alpha of its image.
    bool wantShape = !S().headless && !S().wayland && host->roundCorner.cx > 0 && host->roundCorner.cy > 0;
    if (wantShape) {
        host->sdl = SDL_CreateShapedWindow(host->title.c_str(), host->rect.left, host->rect.top, w, h,
                                           SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (host->sdl) {
            UpdateShape(host);
            // A shaped window starts off the screen until it is told where to go.
            SDL_SetWindowPosition(host->sdl, host->rect.left, host->rect.top);
        }
    }
    if (!host->sdl) host->sdl = SDL_CreateWindow(host->title.c_str(), host->rect.left, host->rect.top, w, h, flags);
    if (!host->sdl) return false;
    // The smallest size the window answers WM_GETMINMAXINFO with (a skin's "mininfo"): the
    // window manager holds the window to it while it is sized by its edges.
    MINMAXINFO info{};
    HWND hwnd = host->hwnd;
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    if (Find(hwnd) != host) return false;
    SDL_SetWindowMinimumSize(host->sdl, std::max(1, static_cast<int>(info.ptMinTrackSize.x)),
                             std::max(1, static_cast<int>(info.ptMinTrackSize.y)));
    SDL_SetWindowHitTest(host->sdl, FrameHitTest, host->hwnd);
    ApplyIcon(host);
    // Where the window really went (the window system may place it differently). A Wayland
    // compositor places it and tells nobody: it keeps the place the program asked for.
    int x = 0, y = 0;
    SDL_GetWindowPosition(host->sdl, &x, &y);
    if (!SDL_IsShapedWindow(host->sdl) && !S().wayland) host->rect = RECT{x, y, x + w, y + h};
    return true;
}

RECT WindowSystem::RectInTopLevel(HWND hwnd) {
    WindowHost* h = Find(hwnd);
    if (!h) return RECT{};
    RECT rc{0, 0, h->rect.Width(), h->rect.Height()};
    while (h && h->child) {
        rc.left += h->rect.left;
        rc.top += h->rect.top;
        rc.right += h->rect.left;
        rc.bottom += h->rect.top;
        h = Find(h->parent);
    }
    return rc;
}

void WindowSystem::ApplyGeometry(WindowHost* host, const RECT& rc, bool sendSize) {
    RECT old = host->rect;
    RECT oldInTop = RectInTopLevel(host->hwnd);
    host->rect = rc;
    bool resized = old.Width() != rc.Width() || old.Height() != rc.Height();
    if (host->sdl) {
        // Under Wayland a client cannot place its window; the compositor does.
        bool moved = old.left != rc.left || old.top != rc.top;
        if (moved && !S().wayland) SDL_SetWindowPosition(host->sdl, rc.left, rc.top);
        if (resized) {
            SDL_SetWindowSize(host->sdl, std::max(1, rc.Width()), std::max(1, rc.Height()));
            UpdateShape(host);
        }
    }
    if (host->child && host->visible) {
        // The parent shows again where the child was.
        AddDirty(host->hwnd, oldInTop);
        AddDirty(host->hwnd, RectInTopLevel(host->hwnd));
    }
    if (resized && sendSize) {
        WPARAM kind = host->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessage(host->hwnd, WM_SIZE, kind, MAKELPARAM(rc.Width(), rc.Height()));
    }
    if (resized && !host->child) {
        host->dirty = RECT{0, 0, rc.Width(), rc.Height()};
        RequestPaint(host->hwnd);
    }
}

void WindowSystem::SetMaximized(WindowHost* host, bool maximize) {
    if (host->child || host->maximized == maximize) return;
    if (maximize) {
        RECT work = GetMonitorWorkArea(host->hwnd);
        MINMAXINFO info{};
        info.ptMaxPosition = POINT{0, 0};
        info.ptMaxSize = POINT{work.Width(), work.Height()};
        info.ptMaxTrackSize = info.ptMaxSize;
        SendMessage(host->hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        if (!Find(host->hwnd)) return;
        host->restoreRect = host->rect;
        host->maximized = true;
        RECT rc{work.left + info.ptMaxPosition.x, work.top + info.ptMaxPosition.y,
                work.left + info.ptMaxPosition.x + info.ptMaxSize.x,
                work.top + info.ptMaxPosition.y + info.ptMaxSize.y};
        ApplyGeometry(host, rc, true);
        UpdateShape(host);
    } else {
        host->maximized = false;
        ApplyGeometry(host, host->restoreRect, true);
        UpdateShape(host);
    }
}

void WindowSystem::Show(WindowHost* host, bool show, bool takeFocus) {
    if (host->visible == show) {
        if (show && takeFocus && host->sdl) SDL_RaiseWindow(host->sdl);
        return;
    }
    host->visible = show;
    if (show) host->showSerial = ++S().showSerial;
    // The window manager reads what it is told of a window when the window is mapped.
    if (show && !host->child) ComputeHints(host);
    if (host->sdl) {
        if (show) {
            SDL_ShowWindow(host->sdl);
            if (SDL_IsShapedWindow(host->sdl)) {
                // A shaped window is parked off the screen until shown; put it where it belongs.
                int x = 0, y = 0;
                SDL_GetWindowPosition(host->sdl, &x, &y);
                if (x != host->rect.left || y != host->rect.top)
                    SDL_SetWindowPosition(host->sdl, host->rect.left, host->rect.top);
            }
            if (takeFocus) SDL_RaiseWindow(host->sdl);
        } else {
            SDL_HideWindow(host->sdl);
        }
    }
    if (!host->child && show) {
        // The newest shown window is on top, as the window system stacks it.
        auto& tops = S().topLevels;
        std::erase(tops, host->hwnd);
        tops.push_back(host->hwnd);
    }
    if (show && takeFocus) S().keyFocus = host->hwnd;
    if (show) {
        InvalidateTree(host->hwnd);
        if (!host->child) host->dirty = RECT{0, 0, host->rect.Width(), host->rect.Height()};
    }
    if (host->child) AddDirty(host->hwnd, RectInTopLevel(host->hwnd));
    SendMessage(host->hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
}

void WindowSystem::SetModal(WindowHost* host, bool modal) {
    if (host->child) return;
    host->modalLoop = modal;
    // A hidden window takes its state along when it is shown.
    if (!host->visible) return;
    bool wanted = modal && host->hints.dialog;
    if (wanted == host->hints.modal) return;
    host->hints.modal = wanted;
    X11ChangeModal(host, wanted);
}

bool WindowSystem::SetKeyFocus(HWND hwnd) {
    if (!InputAllowed(hwnd)) return false;
    WindowHost* top = Find(TopLevelOf(hwnd));
    if (!top) return false;
    if (top->sdl) SDL_RaiseWindow(top->sdl);
    auto& tops = S().topLevels;
    std::erase(tops, top->hwnd);
    tops.push_back(top->hwnd);
    S().keyFocus = hwnd;
    return true;
}

void WindowSystem::SetIcon(std::vector<Image> icons) {
    std::stable_sort(icons.begin(), icons.end(),
                     [](const Image& a, const Image& b) { return a.Width() * a.Height() < b.Width() * b.Height(); });
    S().icons = std::move(icons);
    for (HWND h : S().topLevels)
        if (WindowHost* host = Find(h)) ApplyIcon(host);
}

}  // namespace vell
