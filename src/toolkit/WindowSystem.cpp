/*
 * Hosts toolkit windows on SDL. One process-wide State owns a WindowHost per handle and keeps the
 * stacking order of top-level windows, along with key focus, mouse capture, hover and the last
 * modifiers. Translate turns SDL events into window messages and delivers them through the
 * pre-message filters of the paint managers on the window's parent chain. Each window draws into
 * its own pixel buffer, and PaintAll composes the buffers of a tree into the top-level's SDL
 * surface over its dirty area only. The thread's message queue sleeps in SdlWaiter, which paints
 * and drains SDL events before each wait, so input, posted messages and timers share one loop.
 * Ensure must run first, and Destroy takes a window's children and owned windows with it.
 */
#include "WindowSystem.h"

#include "CPaintManagerUI.h"
#include "CWindowWnd.h"
#include "UIRender.h"
#include "WindowApi.h"

#include "platform/MessageQueue.h"

#include <SDL.h>
#include <SDL_shape.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

namespace vell {

namespace {

// With VELL_FRAME_LOG=FILE the loops measure how long the UI thread stays away from them: the
// longest single piece of work (a dispatched message, or taking input and drawing) is written
// to FILE at shutdown, so benchmarks can check that the window never stalls. Time spent in a
// nested modal loop is not counted against the message that opened it.
struct FrameLog {
    // Decided once, when the log is first used; Write looks the variable up again for the file
    // name.
    bool enabled = std::getenv("VELL_FRAME_LOG") != nullptr;
    // Counts entries into RunLoop. Measure compares it before and after the work, so that work
    // which ran a nested loop is not timed.
    unsigned long long loopsEntered = 0;
    double longestMs = 0;
    unsigned long long over50 = 0;
    unsigned long long pieces = 0;

    // Times one piece of work. A piece during which a nested loop started is dropped entirely, so
    // a message that opens a modal dialog kept open for 3 s is not recorded as a 3 s stall.
    template <class Work>
    void Measure(Work&& work) {
        if (!enabled) {
            work();
            return;
        }
        unsigned long long loops = loopsEntered;
        auto start = std::chrono::steady_clock::now();
        work();
        if (loops != loopsEntered) return;
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++pieces;
        longestMs = std::max(longestMs, ms);
        if (ms > 50) ++over50;
    }

    // Writes three lines at Shutdown, for example "longest_ms 12.3", "over_50ms 0" and "pieces
    // 8421". Nothing is written when the variable was unset or the file cannot be opened.
    void Write() const {
        const char* file = std::getenv("VELL_FRAME_LOG");
        if (!enabled || !file) return;
        if (FILE* f = std::fopen(file, "w")) {
            std::fprintf(f, "longest_ms %.1f\nover_50ms %llu\npieces %llu\n", longestMs, over50, pieces);
            std::fclose(f);
        }
    }
};

// One log for the process, built on first use.
FrameLog& Frames() {
    static FrameLog log;
    return log;
}


// Makes the thread's message loop sleep in SDL's event wait, so that input, posted messages
// and timers wake the same loop. Drivers without a real event wait (dummy, offscreen) would
// poll there; for them the loop sleeps on a condition variable instead and picks up SDL
// events that were pushed before it slept.
class SdlWaiter final : public MessageWaiter {
public:
    // Registers one user event type, which Wake pushes to break SDL_WaitEvent.
    explicit SdlWaiter(bool headless) : headless_(headless) {
        wakeEvent_ = SDL_RegisterEvents(1);
    }

    // Before sleeping, it paints and drains queued SDL events. If any event was translated it
    // returns at once, because handlers may have posted messages that the queue must see before
    // anything sleeps.
    void Wait(std::optional<MessageClock::time_point> deadline) override {
        bool translated = false;
        Frames().Measure([&] {
            WindowSystem::PaintAll();
            translated = WindowSystem::TranslatePendingEvents();
        });
        if (translated) return;
        // There is no real SDL wait here, so it sleeps on the condition variable until Wake or the
        // deadline. woken_ is reset so that the next wait sleeps again.
        if (headless_) {
            std::unique_lock lock(mutex_);
            if (deadline)
                cv_.wait_until(lock, *deadline, [this] { return woken_; });
            else
                cv_.wait(lock, [this] { return woken_; });
            woken_ = false;
            return;
        }
        // The time left is counted in whole milliseconds rounded up, so the loop never wakes just
        // before the deadline and spins: 2.3 ms left waits 3 ms. It is clamped to 0 to one day to
        // fit an int, and -1 means wait without a limit.
        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - MessageClock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
        }
        SDL_Event event;
        int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
        // The event that ended the wait and any events queued behind it are translated as one
        // measured piece.
        if (got)
            Frames().Measure([&] {
                Translate(event);
                WindowSystem::TranslatePendingEvents();
            });
    }

    // Called by the queue when a message is posted, possibly from another thread.
    void Wake() override {
        if (headless_) {
            {
                std::lock_guard lock(mutex_);
                woken_ = true;
            }
            cv_.notify_one();
            return;
        }
        // Only one wake event is in flight at a time. pending_ stays set until Translate meets the
        // event, so many posts push a single event.
        if (pending_.exchange(true)) return;
        SDL_Event event{};
        event.type = wakeEvent_;
        SDL_PushEvent(&event);
    }

    // Clearing pending_ lets the next Wake push a fresh event.
    bool IsWakeEvent(const SDL_Event& event) {
        if (event.type != wakeEvent_) return false;
        pending_ = false;
        return true;
    }

    static void Translate(const SDL_Event& event);

private:
    // True for the dummy and offscreen drivers, which have no real event wait.
    bool headless_;
    Uint32 wakeEvent_ = 0;
    std::atomic<bool> pending_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    // Set by Wake under mutex_, so a wake that comes before Wait starts sleeping is not lost.
    bool woken_ = false;
};

struct State {
    bool ready = false;
    bool headless = false;
    std::unique_ptr<SdlWaiter> waiter;
    // Owns every WindowHost; entries are erased only in Destroy.
    std::map<HWND, std::unique_ptr<WindowHost>> hosts;
    std::vector<HWND> topLevels;  // bottom to top
    // Keys and text go to this window while it lies in the target top-level window and takes
    // input.
    HWND keyFocus = nullptr;
    // Set by a left press and cleared by the release or by Destroy. While it exists, mouse motion
    // and buttons go to it wherever the pointer is.
    HWND capture = nullptr;
    // The window last sent mouse motion; it gets WM_MOUSELEAVE when another window takes its
    // place.
    HWND hover = nullptr;
    // SDL modifier state from the last key event, read by MouseKeys and KeyDown.
    Uint16 mods = 0;
    // Files collected between SDL_DROPBEGIN and SDL_DROPCOMPLETE. Without a begin event, each file
    // is delivered on its own.
    std::vector<std::string> dropFiles;
    bool dropping = false;
    POINT lastMouse{-1, -1};  // screen
    // Results of destroyed modal windows, kept until TakeModalResult reads them.
    std::map<HWND, UINT> modalResults;
    // Increments on every show, giving the shown host its serial for ByShowOrder.
    std::uint64_t showSerial = 0;
};

State& S() {
    // Never destroyed: a library may end the process with exit() while windows are open (Xlib
    // does when the display goes away), and tearing windows down then would reach the renderer
    // caches after their own destruction. Normal ends close every window first.
    static State& state = *new State;
    return state;
}

// Letters map to upper-case ASCII ('a' gives 'A') and digits to ASCII. F1 to F12 map to
// consecutive codes from 0x70, and left and right modifiers share one code each. Anything else
// gives 0, which makes the caller drop the key.
WPARAM MapKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return 0x70 + (key - SDLK_F1);
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default: return 0;
    }
}

// Finds the top-level host whose SDL window has the id that an event carries, by a linear search
// over topLevels.
WindowHost* TopHostOfSdl(Uint32 windowId) {
    for (HWND h : S().topLevels) {
        WindowHost* host = WindowSystem::Find(h);
        if (host && host->sdl && SDL_GetWindowID(host->sdl) == windowId) return host;
    }
    return nullptr;
}

// The topmost visible, enabled top-level window: where input without a window goes.
WindowHost* ActiveTopLevel() {
    // Walks the stack from the top down.
    for (auto it = S().topLevels.rbegin(); it != S().topLevels.rend(); ++it) {
        WindowHost* host = WindowSystem::Find(*it);
        if (host && host->visible && host->enabled) return host;
    }
    return nullptr;
}

// True only when the window exists and it and every parent up to its top-level are visible,
// enabled and not being destroyed. A disabled or hidden parent therefore blocks its children.
bool InputAllowed(HWND hwnd) {
    for (WindowHost* h = WindowSystem::Find(hwnd); h; h = h->child ? WindowSystem::Find(h->parent) : nullptr)
        if (!h->visible || !h->enabled || h->destroying) return false;
    return WindowSystem::Find(hwnd) != nullptr;
}

// Subtracts the top-level's screen origin and the window's offset inside it. For a top-level at
// 100,50 with a child at 10,20 inside it, screen point 130,90 gives 20,20. Without a top-level,
// the point comes back unchanged.
POINT ScreenToClientOf(HWND hwnd, POINT screen) {
    HWND top = WindowSystem::TopLevelOf(hwnd);
    WindowHost* t = WindowSystem::Find(top);
    RECT inTop = WindowSystem::RectInTopLevel(hwnd);
    if (!t) return screen;
    return POINT{screen.x - t->rect.left - inTop.left, screen.y - t->rect.top - inTop.top};
}

// The left and right buttons come from SDL's mask, and Shift and Ctrl from the modifiers of the
// last key event.
WPARAM MouseKeys(Uint32 buttons) {
    WPARAM keys = 0;
    if (buttons & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
    if (S().mods & KMOD_SHIFT) keys |= MK_SHIFT;
    if (S().mods & KMOD_CTRL) keys |= MK_CONTROL;
    return keys;
}

// Input goes to the pre-message filters of the window and of the windows it lies in, then to
// the window.
void DeliverInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A filter that returns true swallows the message. A filter may destroy the window, so each
    // step checks that the window still exists before going on.
    for (WindowHost* h = WindowSystem::Find(hwnd); h; h = h->child ? WindowSystem::Find(h->parent) : nullptr) {
        if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(h->hwnd)) {
            LRESULT r = 0;
            if (pm->PreMessageHandler(msg, wParam, lParam, r)) return;
        }
        if (!WindowSystem::Find(hwnd)) return;
    }
    SendMessage(hwnd, msg, wParam, lParam);
}

// The new hover is stored before WM_MOUSELEAVE is sent, so a re-entrant call during the send sees
// it.
void SetHover(HWND hwnd) {
    State& s = S();
    if (s.hover == hwnd) return;
    HWND old = s.hover;
    s.hover = hwnd;
    if (old && WindowSystem::Find(old)) SendMessage(old, WM_MOUSELEAVE, 0, 0);
}

// The top-level is the event's SDL window or, failing that, the topmost active one. The focus
// window is used only when it lies in that top-level and takes input; otherwise the top-level
// itself gets the key.
HWND KeyTarget(Uint32 windowId) {
    State& s = S();
    WindowHost* top = windowId ? TopHostOfSdl(windowId) : nullptr;
    if (!top) top = ActiveTopLevel();
    if (!top) return nullptr;
    if (s.keyFocus && WindowSystem::Find(s.keyFocus) && WindowSystem::TopLevelOf(s.keyFocus) == top->hwnd &&
        InputAllowed(s.keyFocus))
        return s.keyFocus;
    return top->hwnd;
}

void DeliverDrop() {
    State& s = S();
    DropFiles drop;
    // The list is swapped out first, so files that arrive while this drop is handled start a fresh
    // list.
    drop.files.swap(s.dropFiles);
    s.dropping = false;
    if (drop.files.empty()) return;
    // During a drag the window gets no motion events, so the pointer's own position counts
    // when it lies over one of our windows; otherwise where the mouse was last seen.
    POINT screen = s.lastMouse;
    int gx = 0, gy = 0;
    if (!s.headless) {
        SDL_GetGlobalMouseState(&gx, &gy);
        // Only a top-level hit is checked here; the deepest window is found below.
        if (WindowSystem::WindowAt(POINT{gx, gy}, true)) screen = POINT{gx, gy};
    }
    HWND target = WindowSystem::WindowAt(screen, false);
    if (!target || !InputAllowed(target)) return;
    drop.point = ScreenToClientOf(target, screen);
    // The DropFiles object lives on this frame only for the duration of the send, so a handler
    // must copy what it keeps.
    SendMessage(target, WM_DROPFILES, reinterpret_cast<WPARAM>(static_cast<HDROP>(&drop)), 0);
}

// Invalidates the paint manager of the window and of every descendant, so that the next PaintTree
// redraws them all.
void InvalidateTree(HWND hwnd) {
    if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(hwnd)) pm->Invalidate();
    if (WindowHost* h = WindowSystem::Find(hwnd))
        for (HWND c : h->children) InvalidateTree(c);
}

// Converts a rectangle in a window to the top-level's co-ordinates and adds it to the top-level's
// dirty area. For example, 0,0,10,10 in a child at 30,40 becomes 30,40,40,50.
void MarkDirty(HWND hwnd, RECT rcInWindow) {
    HWND top = WindowSystem::TopLevelOf(hwnd);
    WindowHost* t = WindowSystem::Find(top);
    if (!t) return;
    RECT origin = WindowSystem::RectInTopLevel(hwnd);
    RECT rc{rcInWindow.left + origin.left, rcInWindow.top + origin.top, rcInWindow.right + origin.left,
            rcInWindow.bottom + origin.top};
    t->dirty = UnionRect(t->dirty, rc);
    WindowSystem::RequestPaint(top);
}

// Clears the pixels outside the rounded corners of a window image or shape mask.
void CutCorners(SDL_Surface* surface, SIZE corner) {
    // The corner sizes are full diameters, so the radii are halves: 16,16 cuts a radius of 8.
    int rx = corner.cx / 2, ry = corner.cy / 2;
    int w = surface->w, h = surface->h;
    if (rx <= 0 || ry <= 0 || w <= 0 || h <= 0) return;
    SDL_LockSurface(surface);
    auto* px = static_cast<Uint32*>(surface->pixels);
    // Both callers pass 32-bit surfaces, so the pitch in pixels is the pitch divided by four.
    int stride = surface->pitch / 4;
    for (int y = 0; y < std::min(ry, h); ++y) {
        // The distance from the ellipse centre to the middle of row y.
        double dy = ry - y - 0.5;
        // The number of pixels to clear in this row: the radius minus the ellipse's half-width at
        // dy, rounded. With rx=ry=8, row 0 has dy=7.5, which gives 8 - round(sqrt(1 - 56.25/64) *
        // 8) = 8 - 3 = 5.
        int cut = rx - static_cast<int>(std::sqrt(std::max(0.0, 1.0 - dy * dy / (ry * ry))) * rx + 0.5);
        for (int x = 0; x < std::min(cut, w); ++x) {
            // Each row clears the mirrored pixels of all four corners at once.
            px[y * stride + x] = 0;
            px[y * stride + (w - 1 - x)] = 0;
            px[(h - 1 - y) * stride + x] = 0;
            px[(h - 1 - y) * stride + (w - 1 - x)] = 0;
        }
    }
    SDL_UnlockSurface(surface);
}

// Applies only to shaped windows. It builds an opaque mask of the window's size and cuts the
// corners unless the window is maximised. Alpha is then binarised at 128, so the cut pixels (alpha
// 0) fall outside the window.
void UpdateShape(WindowHost* host) {
    if (!host->sdl || !SDL_IsShapedWindow(host->sdl)) return;
    int w = host->rect.Width(), h = host->rect.Height();
    if (w <= 0 || h <= 0) return;
    SDL_Surface* mask = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!mask) return;
    SDL_FillRect(mask, nullptr, 0xFFFFFFFF);
    if (!host->maximized) CutCorners(mask, host->roundCorner);
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    mode.parameters.binarizationCutoff = 128;
    SDL_SetWindowShape(host->sdl, mask, &mode);
    SDL_FreeSurface(mask);
}


// Makes sure the window's own pixel buffer matches its size; a new buffer is drawn in full.
bool EnsureBuffer(WindowHost* host) {
    // The buffer is at least 1x1, so even a zero-sized window has one.
    int w = std::max(1, host->rect.Width()), h = std::max(1, host->rect.Height());
    if (host->buffer && host->buffer->w == w && host->buffer->h == h) return true;
    // The renderer was made on the old buffer, so it is released before that surface is freed.
    host->render.reset();
    if (host->buffer) SDL_FreeSurface(host->buffer);
    host->buffer = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!host->buffer) return false;
    // With no blending, composing copies the pixels as they are, alpha included.
    SDL_SetSurfaceBlendMode(host->buffer, SDL_BLENDMODE_NONE);
    host->render = std::make_unique<UIRender>(host->buffer);
    // A new buffer is blank, so the whole window is invalidated.
    if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(host->hwnd)) pm->Invalidate(RECT{0, 0, w, h});
    return true;
}

// Draws what changed in the window and its visible child windows; marks the top-level dirty.
void PaintTree(WindowHost* host, bool force) {
    // When the buffer cannot be made, the window and all its children are skipped.
    if (!host || host->destroying || !EnsureBuffer(host)) return;
    if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(host->hwnd)) {
        if (force || pm->IsUpdateNeeded() || pm->HasInvalidRect()) {
            // Paint returns the area it drew; an empty area marks nothing.
            RECT area = pm->Paint(*host->render, force);
            if (!area.IsEmpty()) MarkDirty(host->hwnd, area);
        }
    }
    // Copied because painting may create or destroy child windows and so change the vector.
    std::vector<HWND> children = host->children;
    for (HWND c : children) {
        WindowHost* child = WindowSystem::Find(c);
        if (child && child->visible) PaintTree(child, force);
    }
}

// Copies the window's buffer, within region, to dst at origin, in dst's co-ordinates. It then
// recurses into visible children in list order, so children cover their parent and later children
// cover earlier ones.
void ComposeInto(SDL_Surface* dst, WindowHost* host, POINT origin, const RECT& region) {
    if (!host->buffer) return;
    RECT mine{origin.x, origin.y, origin.x + host->buffer->w, origin.y + host->buffer->h};
    RECT part;
    if (!IntersectRect(&part, mine, region)) return;
    // The source rectangle in the buffer's own co-ordinates.
    SDL_Rect src{part.left - origin.x, part.top - origin.y, part.Width(), part.Height()};
    SDL_Rect to{part.left, part.top, part.Width(), part.Height()};
    SDL_BlitSurface(host->buffer, &src, dst, &to);
    for (HWND c : host->children) {
        WindowHost* child = WindowSystem::Find(c);
        if (!child || !child->visible) continue;
        RECT childRegion;
        RECT childRect{origin.x + child->rect.left, origin.y + child->rect.top, origin.x + child->rect.right,
                       origin.y + child->rect.bottom};
        // A child window is clipped to its parent.
        if (!IntersectRect(&childRegion, part, childRect)) continue;
        ComposeInto(dst, child, POINT{childRect.left, childRect.top}, childRegion);
    }
}

}  // namespace

// Turns one SDL event into window messages. The waiter's own wake events are swallowed first.
void SdlWaiter::Translate(const SDL_Event& event) {
    State& s = S();
    if (s.waiter && s.waiter->IsWakeEvent(event)) return;
    switch (event.type) {
    case SDL_QUIT:
        // SDL's quit request becomes a quit message for the message loop.
        PostQuitMessage(0);
        return;
    case SDL_WINDOWEVENT: {
        WindowHost* host = TopHostOfSdl(event.window.windowID);
        if (!host) return;
        HWND hwnd = host->hwnd;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            // The window manager's close (its Alt+F4 included) is the system Close command.
            if (InputAllowed(hwnd)) DeliverInput(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return;
        // A size set by the window manager. It is ignored when it matches the stored size;
        // otherwise it is applied as new geometry with WM_SIZE.
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            RECT rc = host->rect;
            if (rc.Width() == event.window.data1 && rc.Height() == event.window.data2) return;
            rc.right = rc.left + event.window.data1;
            rc.bottom = rc.top + event.window.data2;
            WindowSystem::ApplyGeometry(host, rc, true);
            return;
        }
        // A move keeps the stored size and takes only the position from the event.
        case SDL_WINDOWEVENT_MOVED: {
            int w = host->rect.Width(), h = host->rect.Height();
            host->rect = RECT{event.window.data1, event.window.data2, event.window.data1 + w, event.window.data2 + h};
            SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(event.window.data1, event.window.data2));
            return;
        }
        case SDL_WINDOWEVENT_EXPOSED:
            // The whole window is composed again from the existing buffers at the next paint.
            host->dirty = RECT{0, 0, host->rect.Width(), host->rect.Height()};
            WindowSystem::RequestPaint(hwnd);
            return;
        case SDL_WINDOWEVENT_MINIMIZED:
            host->minimized = true;
            SendMessage(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            return;
        // Acts only after a minimise. It resends WM_SIZE with the real size and redraws the whole
        // tree.
        case SDL_WINDOWEVENT_RESTORED:
            if (host->minimized) {
                host->minimized = false;
                SendMessage(hwnd, WM_SIZE, host->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                            MAKELPARAM(host->rect.Width(), host->rect.Height()));
                InvalidateTree(hwnd);
            }
            return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            SendMessage(hwnd, WM_SETFOCUS, 0, 0);
            return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            SendMessage(hwnd, WM_KILLFOCUS, 0, 0);
            return;
        case SDL_WINDOWEVENT_LEAVE:
            // While a capture is held, the hover stays on the capture window.
            if (!s.capture) SetHover(nullptr);
            return;
        default:
            return;
        }
    }
    case SDL_MOUSEMOTION: {
        WindowHost* top = TopHostOfSdl(event.motion.windowID);
        if (!top) top = ActiveTopLevel();
        if (!top) return;
        // Event co-ordinates are relative to the SDL window, so adding the top-level's origin
        // makes them screen co-ordinates.
        POINT screen{top->rect.left + event.motion.x, top->rect.top + event.motion.y};
        s.lastMouse = screen;
        // A live capture window takes the input wherever the pointer is; otherwise the deepest
        // window under the pointer does. A target in another top-level, or no target, falls back
        // to this top-level.
        HWND target = s.capture && WindowSystem::Find(s.capture) ? s.capture : WindowSystem::WindowAt(screen, false);
        if (!target || WindowSystem::TopLevelOf(target) != top->hwnd) target = top->hwnd;
        if (!InputAllowed(target)) return;
        SetHover(target);
        POINT pt = ScreenToClientOf(target, screen);
        DeliverInput(target, WM_MOUSEMOVE, MouseKeys(event.motion.state), MAKELPARAM(pt.x, pt.y));
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        WindowHost* top = TopHostOfSdl(event.button.windowID);
        if (!top) top = ActiveTopLevel();
        if (!top) return;
        POINT screen{top->rect.left + event.button.x, top->rect.top + event.button.y};
        s.lastMouse = screen;
        bool down = event.type == SDL_MOUSEBUTTONDOWN;
        HWND target = s.capture && WindowSystem::Find(s.capture) ? s.capture : WindowSystem::WindowAt(screen, false);
        if (!target || WindowSystem::TopLevelOf(target) != top->hwnd) target = top->hwnd;
        if (!InputAllowed(target)) return;
        POINT pt = ScreenToClientOf(target, screen);
        // The button state is read fresh from SDL rather than taken from the event.
        WPARAM keys = MouseKeys(SDL_GetMouseState(nullptr, nullptr));
        if (event.button.button == SDL_BUTTON_LEFT) {
            if (down) {
                // A left press moves keyboard focus to the pressed window, even when the press
                // lands on a frame part.
                s.keyFocus = target;
                WindowHost* host = WindowSystem::Find(target);
                // The frame's own parts (caption band, size box) of a top-level window.
                LRESULT hit = HTCLIENT;
                // Only top-level windows are asked, because child windows are all client area. The
                // handler may destroy the window, hence the check after it.
                if (host && !host->child) hit = SendMessage(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
                if (!WindowSystem::Find(target)) return;
                // Frame parts get the non-client message with screen co-ordinates, and no capture
                // is taken.
                if (hit != HTCLIENT) {
                    DeliverInput(target, event.button.clicks >= 2 ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN,
                                 static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
                    return;
                }
                bool dbl = event.button.clicks >= 2 && host && host->wnd &&
                           (WindowSystem::Find(target) != nullptr);
                // Capture is set before delivery, so a drag that leaves the window keeps reaching
                // it until the release.
                s.capture = target;
                DeliverInput(target, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, keys | MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
            } else {
                s.capture = nullptr;
                // The released button is cleared from the key state, because it is no longer down.
                DeliverInput(target, WM_LBUTTONUP, keys & ~WPARAM(MK_LBUTTON), MAKELPARAM(pt.x, pt.y));
            }
        } else if (event.button.button == SDL_BUTTON_RIGHT) {
            // Right-button messages take no capture, and other buttons are ignored.
            DeliverInput(target, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, keys, MAKELPARAM(pt.x, pt.y));
        }
        return;
    }
    case SDL_MOUSEWHEEL: {
        WindowHost* top = TopHostOfSdl(event.wheel.windowID);
        if (!top) top = ActiveTopLevel();
        if (!top) return;
        POINT screen{top->rect.left + event.wheel.mouseX, top->rect.top + event.wheel.mouseY};
        // The wheel takes no capture and always goes to the window under the pointer.
        HWND target = WindowSystem::WindowAt(screen, false);
        if (!target || WindowSystem::TopLevelOf(target) != top->hwnd) target = top->hwnd;
        if (!InputAllowed(target)) return;
        int y = event.wheel.y;
        // Flipped scrolling is turned back, so the sign has one meaning whatever the platform
        // setting.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
        if (y == 0) return;
        // Each notch counts WHEEL_DELTA, packed as a 16-bit two's-complement value into the high
        // word, with the mouse keys in the low bits.
        WPARAM wParam = (static_cast<WPARAM>(static_cast<std::uint16_t>(y * WHEEL_DELTA)) << 16) |
                        MouseKeys(SDL_GetMouseState(nullptr, nullptr));
        DeliverInput(target, WM_MOUSEWHEEL, wParam, MAKELPARAM(screen.x, screen.y));
        return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // Modifiers are stored before the key is mapped, so even an unmapped key updates
        // IsKeyDown.
        s.mods = event.key.keysym.mod;
        WPARAM vk = MapKey(event.key.keysym.sym);
        if (!vk) return;
        HWND target = KeyTarget(event.key.windowID);
        if (!target || !InputAllowed(target)) return;
        // Holding Alt makes system-key messages, except for the Alt key itself.
        bool alt = (event.key.keysym.mod & KMOD_ALT) && vk != VK_MENU;
        UINT msg = event.type == SDL_KEYDOWN ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        // Bit 30 of lParam marks an auto-repeat.
        DeliverInput(target, msg, vk, event.key.repeat ? (1 << 30) : 0);
        return;
    }
    case SDL_TEXTINPUT: {
        HWND target = KeyTarget(event.text.windowID);
        if (!target || !InputAllowed(target)) return;
        std::string text = event.text.text;
        // Decodes UTF-8 into code points and sends one WM_CHAR each. The lead byte gives the
        // number of continuation bytes and its own low bits, and each continuation byte adds six
        // bits. The bytes C3 A9 give extra=1 and cp=(0x03<<6)|0x29=0xE9.
        for (size_t i = 0; i < text.size();) {
            unsigned char c = text[i];
            int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
            ++i;
            for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = (cp << 6) | (text[i] & 0x3F);
            // A handler may destroy the target between characters.
            if (!WindowSystem::Find(target)) return;
            DeliverInput(target, WM_CHAR, cp, 0);
        }
        return;
    }
    case SDL_TEXTEDITING: {
        HWND target = KeyTarget(event.edit.windowID);
        if (!target || !InputAllowed(target)) return;
        std::string text = event.edit.text;
        // The text pointer is valid only during this delivery, because the string is local.
        DeliverInput(target, WM_IME_COMPOSITION, 0, reinterpret_cast<LPARAM>(text.c_str()));
        return;
    }
    case SDL_DROPBEGIN:
        s.dropFiles.clear();
        s.dropping = true;
        return;
    case SDL_DROPFILE:
        if (event.drop.file) {
            s.dropFiles.emplace_back(event.drop.file);
            SDL_free(event.drop.file);
        }
        // Without a begin event, each file is delivered alone.
        if (!s.dropping) DeliverDrop();
        return;
    case SDL_DROPTEXT:
        // Dropped text is freed and ignored.
        if (event.drop.file) SDL_free(event.drop.file);
        return;
    case SDL_DROPCOMPLETE:
        DeliverDrop();
        return;
    default:
        return;
    }
}

// Starts SDL video once; later calls return true at once. The hints have to be set before the
// subsystem starts.
bool WindowSystem::Ensure() {
    State& s = S();
    if (s.ready) return true;
    // A click that activates a window also reaches it as input.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // Our pixels go straight to the window system's frame buffer. An accelerated one would
    // recreate each window for OpenGL, which loses its shape (rounded corners).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string name = driver ? driver : "";
    // These drivers have no real event wait, so SdlWaiter uses a condition variable for them.
    s.headless = name == "dummy" || name == "offscreen";
    // Text input stays off until an edit asks for it through SetTextInput.
    SDL_StopTextInput();
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    s.waiter = std::make_unique<SdlWaiter>(s.headless);
    // From here on, the thread's queue sleeps in the waiter.
    MessageQueue::ForThisThread()->SetWaiter(s.waiter.get());
    s.ready = true;
    return true;
}

// Destroys top-level windows from the top of the stack down, which also takes their children and
// owned windows. Then it writes the frame log and releases renderer resources before SDL video
// stops.
void WindowSystem::Shutdown() {
    State& s = S();
    if (!s.ready) return;
    std::vector<HWND> tops = s.topLevels;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) Destroy(*it);
    Frames().Write();
    // The waiter is detached from the queue before it is freed.
    MessageQueue::ForThisThread()->SetWaiter(nullptr);
    s.waiter.reset();
    UIRender::FreeResources();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    s.ready = false;
}

bool WindowSystem::IsHeadless() { return S().headless; }

WindowHost* WindowSystem::Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& hosts = S().hosts;
    auto it = hosts.find(hwnd);
    return it == hosts.end() ? nullptr : it->second.get();
}

// Takes ownership of the host. A child is appended to its parent's children, where later children
// are drawn and hit-tested above earlier ones. A top-level goes to the top of the stack, and a
// child whose parent is unknown is stored but listed nowhere.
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

// Creates the SDL window of a top-level host once; child windows have none, and the call returns
// true for them. Every window is borderless, so its frame is its own drawing, made draggable and
// resizable by the hit-test callback below.
bool WindowSystem::Realize(WindowHost* host) {
    if (host->child || host->sdl) return true;
    Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    if (host->exStyle & WS_EX_TOOLWINDOW) flags |= SDL_WINDOW_SKIP_TASKBAR;
    int w = std::max(1, host->rect.Width()), h = std::max(1, host->rect.Height());
    // A shaped window is made only with a real display and both corner sizes set.
    bool wantShape = !S().headless && host->roundCorner.cx > 0 && host->roundCorner.cy > 0;
    if (wantShape) {
        host->sdl = SDL_CreateShapedWindow(host->title.c_str(), host->rect.left, host->rect.top, w, h,
                                           SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (host->sdl) {
            UpdateShape(host);
            // A shaped window starts off the screen until it is told where to go.
            SDL_SetWindowPosition(host->sdl, host->rect.left, host->rect.top);
        }
    }
    // Without a shaped window, including when its creation failed, a plain one is made.
    if (!host->sdl) host->sdl = SDL_CreateWindow(host->title.c_str(), host->rect.left, host->rect.top, w, h, flags);
    if (!host->sdl) return false;
    SDL_SetWindowMinimumSize(host->sdl, 1, 1);
    // SDL asks this on pointer presses to let the window manager move or resize the window.
    // HTCAPTION drags, the edge codes resize, and everything else is normal input.
    SDL_SetWindowHitTest(
        host->sdl,
        [](SDL_Window*, const SDL_Point* area, void* data) -> SDL_HitTestResult {
            HWND hwnd = static_cast<HWND>(data);
            WindowHost* host = WindowSystem::Find(hwnd);
            if (!host || !InputAllowed(hwnd)) return SDL_HITTEST_NORMAL;
            POINT screen{host->rect.left + area->x, host->rect.top + area->y};
            // A child window under the point answers for itself: it is all client area.
            if (WindowSystem::WindowAt(screen, false) != hwnd) return SDL_HITTEST_NORMAL;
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
        },
        host->hwnd);
    // Where the window really went (the window system may place it differently).
    int x = 0, y = 0;
    SDL_GetWindowPosition(host->sdl, &x, &y);
    // Takes the position the window system chose. Shaped windows are skipped, since they sit off
    // the screen until shown.
    if (!SDL_IsShapedWindow(host->sdl)) host->rect = RECT{x, y, x + w, y + h};
    return true;
}

// Climbs parents while the host is a child window; a child whose parent is gone gives itself.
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

std::vector<HWND> WindowSystem::ByShowOrder() {
    std::vector<WindowHost*> live;
    for (auto& [hwnd, host] : S().hosts)
        if (!host->destroying) live.push_back(host.get());
    // The stable sort keeps the map's handle order among equal serials.
    std::stable_sort(live.begin(), live.end(),
                     [](const WindowHost* a, const WindowHost* b) { return a->showSerial < b->showSerial; });
    std::vector<HWND> order;
    for (WindowHost* h : live) order.push_back(h->hwnd);
    return order;
}

// Adds up each child window's offset in its parent until a top-level is reached, and a top-level
// gives 0,0,width,height. A 20x10 child at 5,5 inside a child at 10,10 gives 15,15,35,25.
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

// Stores the new rect and moves or resizes the SDL window only where something changed. It
// repaints the old and new area of a visible child window, sends WM_SIZE when the size changed and
// sendSize asks for it, and marks a resized top-level dirty in full.
void WindowSystem::ApplyGeometry(WindowHost* host, const RECT& rc, bool sendSize) {
    RECT old = host->rect;
    // Taken before the rect changes, because the old place must be redrawn.
    RECT oldInTop = RectInTopLevel(host->hwnd);
    host->rect = rc;
    bool resized = old.Width() != rc.Width() || old.Height() != rc.Height();
    if (host->sdl) {
        if (old.left != rc.left || old.top != rc.top) SDL_SetWindowPosition(host->sdl, rc.left, rc.top);
        if (resized) {
            SDL_SetWindowSize(host->sdl, std::max(1, rc.Width()), std::max(1, rc.Height()));
            UpdateShape(host);
        }
    }
    if (host->child && host->visible) {
        // The parent shows again where the child was.
        HWND top = TopLevelOf(host->hwnd);
        if (WindowHost* t = Find(top)) {
            t->dirty = UnionRect(t->dirty, oldInTop);
            t->dirty = UnionRect(t->dirty, RectInTopLevel(host->hwnd));
            RequestPaint(top);
        }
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

// The work area gives the default maximised size, and WM_GETMINMAXINFO may change it. The position
// is relative to the work area, so a work area of 0,30,1920,1080 with untouched info gives
// 0,30,1920,1080.
void WindowSystem::SetMaximized(WindowHost* host, bool maximize) {
    if (host->child || host->maximized == maximize) return;
    if (maximize) {
        RECT work = GetMonitorWorkArea(host->hwnd);
        MINMAXINFO info{};
        info.ptMaxPosition = POINT{0, 0};
        info.ptMaxSize = POINT{work.Width(), work.Height()};
        info.ptMaxTrackSize = info.ptMaxSize;
        SendMessage(host->hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
        // The handler may destroy the window.
        if (!Find(host->hwnd)) return;
        // The rect before maximising, restored when the window is un-maximised.
        host->restoreRect = host->rect;
        host->maximized = true;
        RECT rc{work.left + info.ptMaxPosition.x, work.top + info.ptMaxPosition.y,
                work.left + info.ptMaxPosition.x + info.ptMaxSize.x, work.top + info.ptMaxPosition.y + info.ptMaxSize.y};
        ApplyGeometry(host, rc, true);
        // Called again after the flag changes, because the corners are cut only while the window
        // is not maximised.
        UpdateShape(host);
    } else {
        host->maximized = false;
        ApplyGeometry(host, host->restoreRect, true);
        UpdateShape(host);
    }
}

void WindowSystem::Show(WindowHost* host, bool show, bool takeFocus) {
    // Showing an already visible window only raises it, and only when focus is asked for.
    if (host->visible == show) {
        if (show && takeFocus && host->sdl) SDL_RaiseWindow(host->sdl);
        return;
    }
    host->visible = show;
    if (show) host->showSerial = ++S().showSerial;
    if (host->sdl) {
        if (show) {
            SDL_ShowWindow(host->sdl);
            if (SDL_IsShapedWindow(host->sdl)) {
                // A shaped window is parked off the screen until shown; put it where it belongs.
                int x = 0, y = 0;
                SDL_GetWindowPosition(host->sdl, &x, &y);
                if (x != host->rect.left || y != host->rect.top) SDL_SetWindowPosition(host->sdl, host->rect.left, host->rect.top);
            }
            if (takeFocus) SDL_RaiseWindow(host->sdl);
        } else {
            SDL_HideWindow(host->sdl);
        }
    }
    if (!host->child && show) {
        // The newest shown window is on top, as the window system stacks it.
        auto& tops = S().topLevels;
        // Moved to the top of the stack: removed, then appended.
        std::erase(tops, host->hwnd);
        tops.push_back(host->hwnd);
    }
    if (show && takeFocus) S().keyFocus = host->hwnd;
    if (show) {
        // Everything is redrawn on show, since nothing was painted while the window was hidden.
        InvalidateTree(host->hwnd);
        if (!host->child) host->dirty = RECT{0, 0, host->rect.Width(), host->rect.Height()};
    }
    // A child window that shows or hides changes what its top-level shows in its area.
    if (host->child) {
        HWND top = TopLevelOf(host->hwnd);
        if (WindowHost* t = Find(top)) {
            t->dirty = UnionRect(t->dirty, RectInTopLevel(host->hwnd));
            RequestPaint(top);
        }
    }
    SendMessage(host->hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
}

// Returns false for unknown handles and for ones already being destroyed, which stops re-entrant
// calls. The order is: hide, WM_DESTROY, destroy dependents, WM_NCDESTROY, unlink and free, then
// OnFinalMessage.
bool WindowSystem::Destroy(HWND hwnd) {
    State& s = S();
    WindowHost* host = Find(hwnd);
    if (!host || host->destroying) return false;
    // Set first, so re-entrant Destroy calls and InputAllowed treat the window as gone.
    host->destroying = true;
    if (host->visible) {
        if (host->sdl) SDL_HideWindow(host->sdl);
        if (host->child) {
            HWND top = TopLevelOf(hwnd);
            if (WindowHost* t = Find(top)) {
                t->dirty = UnionRect(t->dirty, RectInTopLevel(hwnd));
                RequestPaint(top);
            }
        }
    }
    CWindowWnd* wnd = host->wnd;
    if (wnd) SendMessage(hwnd, WM_DESTROY, 0, 0);
    // Child windows, and top-level windows owned by this one, go with it.
    std::vector<HWND> dependents = Find(hwnd) ? Find(hwnd)->children : std::vector<HWND>{};
    // Owned top-level windows record this window as their parent.
    for (HWND h : s.topLevels)
        if (WindowHost* o = Find(h); o && o->parent == hwnd) dependents.push_back(h);
    for (HWND h : dependents) Destroy(h);
    // Each message and each recursive destroy may remove the host, so it is looked up after each.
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
    host->render.reset();
    if (host->buffer) SDL_FreeSurface(host->buffer);
    if (host->sdl) SDL_DestroyWindow(host->sdl);
    wnd = host->wnd;
    // A modal window's result outlives the host, for TakeModalResult.
    if (host->modal) s.modalResults[hwnd] = host->modalResult;
    s.hosts.erase(hwnd);
    // Give the focus back to the window that is now on top.
    if (!s.keyFocus)
        if (WindowHost* top = ActiveTopLevel()) s.keyFocus = top->hwnd;
    // A modal loop waiting for this window must look again.
    MessageQueue::ForThisThread()->Post(MSG{nullptr, WM_NULL, 0, 0});
    // The object's handle is cleared before its final callback, which runs after the host is gone.
    if (wnd) wnd->m_hWnd = nullptr, wnd->OnFinalMessage(hwnd);
    return true;
}

// Returns a stored result once and forgets it, or UINT(-1) when there is none.
UINT WindowSystem::TakeModalResult(HWND hwnd) {
    auto& results = S().modalResults;
    auto it = results.find(hwnd);
    if (it == results.end()) return static_cast<UINT>(-1);
    UINT result = it->second;
    results.erase(it);
    return result;
}

void WindowSystem::SetTextInput(HWND hwnd, bool active, const RECT& caret) {
    if (!S().ready) return;
    if (active) {
        RECT origin = RectInTopLevel(hwnd);
        // The caret in top-level co-ordinates, at least 1x1.
        SDL_Rect rc{origin.left + caret.left, origin.top + caret.top, std::max(1, caret.Width()), std::max(1, caret.Height())};
        SDL_SetTextInputRect(&rc);
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

void WindowSystem::RequestPaint(HWND hwnd) {
    // Only flags the top-level; PaintAll does the work in the next loop turn.
    if (WindowHost* h = Find(TopLevelOf(hwnd))) h->paintRequested = true;
}

// For each top-level with a paint request, it paints the changed parts of its tree into the
// buffers. It then composes only the dirty area, clipped to the window, onto the SDL surface and
// presents that rectangle. Hidden or minimised windows lose the request and wait for the events
// that show them.
void WindowSystem::PaintAll() {
    State& s = S();
    // Copied because painting may add or destroy windows.
    std::vector<HWND> tops = s.topLevels;
    for (HWND h : tops) {
        WindowHost* host = Find(h);
        if (!host || !host->paintRequested) continue;
        host->paintRequested = false;
        if (!host->visible || host->minimized || !host->sdl) continue;
        PaintTree(host, false);
        // Painting may have destroyed the window.
        host = Find(h);
        if (!host || host->dirty.IsEmpty()) continue;
        RECT region;
        IntersectRect(&region, host->dirty, RECT{0, 0, host->rect.Width(), host->rect.Height()});
        host->dirty = RECT{};
        if (region.IsEmpty()) continue;
        SDL_Surface* screen = SDL_GetWindowSurface(host->sdl);
        if (!screen) continue;
        ComposeInto(screen, host, POINT{0, 0}, region);
        SDL_Rect r{region.left, region.top, region.Width(), region.Height()};
        SDL_UpdateWindowSurfaceRects(host->sdl, &r, 1);
    }
}

// Paints the tree, then copies it into a new surface owned by the caller. An unmaximised top-level
// gets its corners cut as its shape does.
SDL_Surface* WindowSystem::Compose(HWND hwnd) {
    WindowHost* host = Find(hwnd);
    if (!host) return nullptr;
    PaintTree(host, false);
    host = Find(hwnd);
    if (!host || !host->buffer) return nullptr;
    int w = host->buffer->w, h = host->buffer->h;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    ComposeInto(out, host, POINT{0, 0}, RECT{0, 0, w, h});
    if (!host->child && !host->maximized) CutCorners(out, host->roundCorner);
    return out;
}

// Applies the same filter chain as DeliverInput, to queued messages. Messages without a window go
// straight to DispatchMessage.
static void DispatchWithFilters(const MSG& msg) {
    if (msg.hwnd) {
        for (WindowHost* h = WindowSystem::Find(msg.hwnd); h; h = h->child ? WindowSystem::Find(h->parent) : nullptr) {
            if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(h->hwnd)) {
                LRESULT r = 0;
                if (pm->PreMessageHandler(msg.message, msg.wParam, msg.lParam, r)) return;
            }
        }
    }
    DispatchMessage(msg);
}

// Returns true once the modal window is gone, and false when the queue's Get fails. Entering the
// loop counts for the frame log.
bool WindowSystem::RunLoop(HWND modal) {
    Ensure();
    auto queue = MessageQueue::ForThisThread();
    ++Frames().loopsEntered;
    MSG msg;
    for (;;) {
        if (modal && !Find(modal)) return true;
        if (!queue->Get(msg)) return false;
        Frames().Measure([&] { DispatchWithFilters(msg); });
        // Timers that are always due (a tick slower than its period) would keep the loop from
        // ever sleeping, and so from taking input and drawing: after a timer, both get a turn.
        if (msg.message == WM_TIMER) {
            Frames().Measure([] {
                TranslatePendingEvents();
                PaintAll();
            });
        }
    }
}

void WindowSystem::ProcessPending() {
    if (!Ensure()) return;
    auto queue = MessageQueue::ForThisThread();
    // At most 10000 rounds. Each round translates SDL events, dispatches every queued message and
    // paints, and the loop stops at a round that finds nothing or at WM_QUIT.
    for (int round = 0; round < 10000; ++round) {
        bool any = TranslatePendingEvents();
        MSG msg;
        while (queue->Peek(msg)) {
            if (msg.message == WM_QUIT) return;
            DispatchWithFilters(msg);
            any = true;
        }
        PaintAll();
        if (!any) return;
    }
}

// Pumps SDL, then takes and translates every queued event; returns true when there was at least
// one.
bool WindowSystem::TranslatePendingEvents() {
    if (!S().ready) return false;
    bool any = false;
    SDL_Event event;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        SdlWaiter::Translate(event);
        any = true;
    }
    return any;
}

HWND WindowSystem::KeyFocus() { return S().keyFocus; }

// Only the three modifiers are known, from the last key event; any other key gives false.
bool WindowSystem::KeyDown(WPARAM vk) {
    Uint16 mods = S().mods;
    switch (vk) {
    case VK_SHIFT: return mods & KMOD_SHIFT;
    case VK_CONTROL: return mods & KMOD_CTRL;
    case VK_MENU: return mods & KMOD_ALT;
    default: return false;
    }
}

// Finds the topmost visible, unminimised top-level that contains the point. It then descends into
// the last child window containing the point in its parent's co-ordinates, until none does;
// disabled windows still count.
HWND WindowSystem::WindowAt(POINT screen, bool topLevelOnly) {
    auto& tops = S().topLevels;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        WindowHost* host = Find(*it);
        if (!host || !host->visible || host->minimized || !host->rect.Contains(screen)) continue;
        if (topLevelOnly) return host->hwnd;
        // Down through the child windows, topmost first.
        POINT pt{screen.x - host->rect.left, screen.y - host->rect.top};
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
    return nullptr;
}

}  // namespace vell
