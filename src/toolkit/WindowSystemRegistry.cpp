// The table of windows: adding and destroying them, the order of top-level windows, lookups
// between windows, and which window lies under a point.
#include "WindowSystemState.h"

#include "CWindowWnd.h"
#include "WindowApi.h"

#include <algorithm>

namespace vell {

namespace windowsystem {

// Searches only topLevels, so a child window never matches even if it has an SDL window of its
// own.
WindowHost* TopHostOfSdl(Uint32 windowId) {
    for (HWND h : S().topLevels) {
        WindowHost* host = WindowSystem::Find(h);
        if (host && host->sdl && SDL_GetWindowID(host->sdl) == windowId) return host;
    }
    return nullptr;
}

// topLevels runs bottom to top, so walking it backwards finds the topmost match first; a window
// being destroyed is not skipped here.
WindowHost* ActiveTopLevel() {
    for (auto it = S().topLevels.rbegin(); it != S().topLevels.rend(); ++it) {
        WindowHost* host = WindowSystem::Find(*it);
        if (host && host->visible && host->enabled) return host;
    }
    return nullptr;
}

// Climbs only through child links, so a top-level window's owner is never checked. An unknown hwnd
// skips the loop and fails at the final lookup.
bool InputAllowed(HWND hwnd) {
    for (WindowHost* h = WindowSystem::Find(hwnd); h; h = h->child ? WindowSystem::Find(h->parent) : nullptr)
        if (!h->visible || !h->enabled || h->destroying) return false;
    return WindowSystem::Find(hwnd) != nullptr;
}

// Subtracts the top-level window's screen origin, then the window's offset inside it. Example:
// top-level at (100,50), child at (10,20) within it, screen (130,90) gives (20,20).
POINT ScreenToClientOf(HWND hwnd, POINT screen) {
    HWND top = WindowSystem::TopLevelOf(hwnd);
    WindowHost* t = WindowSystem::Find(top);
    RECT inTop = WindowSystem::RectInTopLevel(hwnd);
    if (!t) return screen;
    return POINT{screen.x - t->rect.left - inTop.left, screen.y - t->rect.top - inTop.top};
}

// For each usable modal window, walks its owner chain (owner, then that owner's top-level) up to
// 64 steps looking for top. Among all that reach it, the highest showSerial wins.
WindowHost* ModalHolding(HWND top) {
    WindowHost* newest = nullptr;
    for (HWND h : S().topLevels) {
        WindowHost* m = WindowSystem::Find(h);
        if (!m || m->hwnd == top || !m->hints.modal || !m->visible || !m->enabled || m->destroying) continue;
        // Up the owners; a window cannot own itself round a circle, but a bound costs nothing.
        bool held = false;
        HWND owner = WindowSystem::TopLevelOf(m->parent);
        for (int depth = 0; owner && depth < 64 && !held; ++depth) {
            held = owner == top;
            WindowHost* o = WindowSystem::Find(owner);
            owner = o ? WindowSystem::TopLevelOf(o->parent) : nullptr;
        }
        if (held && (!newest || m->showSerial > newest->showSerial)) newest = m;
    }
    return newest;
}

// Focus already inside the modal window stays where it is; otherwise the modal window itself takes
// it.
void BringBack(WindowHost* modal) {
    HWND focus = S().keyFocus;
    bool focusInside = focus && WindowSystem::TopLevelOf(focus) == modal->hwnd;
    WindowSystem::SetKeyFocus(focusInside ? focus : modal->hwnd);
}

}  // namespace windowsystem

using namespace windowsystem;

WindowHost* WindowSystem::Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& hosts = S().hosts;
    auto it = hosts.find(hwnd);
    return it == hosts.end() ? nullptr : it->second.get();
}

// The map owns the host, so the returned raw pointer lives until Destroy erases it. A child whose
// parent is not found lands in neither children nor topLevels. A new top-level window goes to the
// end, the top.
WindowHost* WindowSystem::Add(std::unique_ptr<WindowHost> host) {
    State& s = S();
    WindowHost* raw = host.get();
    HWND hwnd = raw->hwnd;
    s.hosts[hwnd] = std::move(host);
    if (raw->child) {
        if (WindowHost* parent = Find(raw->parent)) parent->children.push_back(hwnd);
    } else {
        s.topLevels.push_back(hwnd);
    }
    return raw;
}

// The destroying flag makes nested calls for the same window return false. After each message the
// host is looked up again, and the rest is skipped once it is gone.
bool WindowSystem::Destroy(HWND hwnd) {
    State& s = S();
    WindowHost* host = Find(hwnd);
    if (!host || host->destroying) return false;
    host->destroying = true;
    if (host->visible) {
        if (host->sdl) SDL_HideWindow(host->sdl);
        if (host->child) AddDirty(hwnd, RectInTopLevel(hwnd));
    }
    CWindowWnd* wnd = host->wnd;
    if (wnd) SendMessage(hwnd, WM_DESTROY, 0, 0);
    // Child windows, and top-level windows owned by this one, go with it.
    std::vector<HWND> dependents = Find(hwnd) ? Find(hwnd)->children : std::vector<HWND>{};
    for (HWND h : s.topLevels)
        if (WindowHost* o = Find(h); o && o->parent == hwnd) dependents.push_back(h);
    for (HWND h : dependents) Destroy(h);
    host = Find(hwnd);
    if (!host) return true;
    wnd = host->wnd;
    if (wnd) SendMessage(hwnd, WM_NCDESTROY, 0, 0);
    host = Find(hwnd);
    if (!host) return true;
    UnregisterWindowHandle(hwnd);
    if (host->child) {
        if (WindowHost* parent = Find(host->parent)) std::erase(parent->children, hwnd);
    }
    std::erase(s.topLevels, hwnd);
    if (s.keyFocus == hwnd) s.keyFocus = nullptr;
    if (s.capture == hwnd) s.capture = nullptr;
    if (s.hover == hwnd) s.hover = nullptr;
    // The renderer is released before SDL_DestroyWindow, as ReleaseRenderer needs the SDL window
    // still present.
    host->render.reset();
    if (host->buffer) SDL_FreeSurface(host->buffer);
    ReleaseRenderer(host);
    if (host->sdl) SDL_DestroyWindow(host->sdl);
    wnd = host->wnd;
    // Kept apart from the host so TakeModalResult can read it after the host is erased.
    if (host->modal) s.modalResults[hwnd] = host->modalResult;
    s.hosts.erase(hwnd);
    // Give the focus back to the window that is now on top.
    if (!s.keyFocus)
        if (WindowHost* top = ActiveTopLevel()) s.keyFocus = top->hwnd;
    // A modal loop waiting for this window must look again.
    MessageQueue::ForThisThread()->Post(MSG{nullptr, WM_NULL, 0, 0});
    // The handle is cleared before OnFinalMessage, which may delete the object (some windows
    // delete themselves there).
    if (wnd) wnd->m_hWnd = nullptr, wnd->OnFinalMessage(hwnd);
    return true;
}

// Each result can be taken once; a missing or already taken one gives UINT max.
UINT WindowSystem::TakeModalResult(HWND hwnd) {
    auto& results = S().modalResults;
    auto it = results.find(hwnd);
    if (it == results.end()) return static_cast<UINT>(-1);
    UINT result = it->second;
    results.erase(it);
    return result;
}

// Stops at a child whose parent is unknown and returns that child; an unknown hwnd gives nullptr.
HWND WindowSystem::TopLevelOf(HWND hwnd) {
    WindowHost* h = Find(hwnd);
    while (h && h->child) {
        WindowHost* p = Find(h->parent);
        if (!p) break;
        h = p;
    }
    return h ? h->hwnd : nullptr;
}

std::string WindowSystem::ClassNameOf(HWND hwnd) {
    WindowHost* h = Find(hwnd);
    return h && h->wnd ? h->wnd->GetWindowClassName() : std::string();
}

// The map's HWND order survives for equal serials because the sort is stable.
std::vector<HWND> WindowSystem::ByShowOrder() {
    std::vector<WindowHost*> live;
    for (auto& [hwnd, host] : S().hosts)
        if (!host->destroying) live.push_back(host.get());
    std::stable_sort(live.begin(), live.end(),
                     [](const WindowHost* a, const WindowHost* b) { return a->showSerial < b->showSerial; });
    std::vector<HWND> order;
    for (WindowHost* h : live) order.push_back(h->hwnd);
    return order;
}

// Topmost first; the point is passed on in that window's client co-ordinates.
HWND WindowSystem::WindowAt(POINT screen, bool topLevelOnly) {
    auto& tops = S().topLevels;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        WindowHost* host = Find(*it);
        if (!host || !host->visible || host->minimized || !host->rect.Contains(screen)) continue;
        if (topLevelOnly) return host->hwnd;
        return WindowIn(host->hwnd, POINT{screen.x - host->rect.left, screen.y - host->rect.top});
    }
    return nullptr;
}

// pt is in top's client co-ordinates and each child rect in its parent's. Example: child rect
// (10,10,110,60) with pt (30,20) descends with pt (20,10). Children are not checked for minimized
// or enabled.
HWND WindowSystem::WindowIn(HWND top, POINT pt) {
    WindowHost* host = Find(top);
    if (!host || host->child || !host->visible || host->minimized) return nullptr;
    if (!RECT{0, 0, host->rect.Width(), host->rect.Height()}.Contains(pt)) return nullptr;
    // Down through the child windows, topmost first.
    for (bool descended = true; descended;) {
        descended = false;
        for (auto c = host->children.rbegin(); c != host->children.rend(); ++c) {
            WindowHost* child = Find(*c);
            if (child && child->visible && child->rect.Contains(pt)) {
                pt = POINT{pt.x - child->rect.left, pt.y - child->rect.top};
                host = child;
                descended = true;
                break;
            }
        }
    }
    return host->hwnd;
}

}  // namespace vell
