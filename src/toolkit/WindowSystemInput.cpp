// SDL events into window messages. Each kind of event has its handler below; they share one
// way of finding where input goes: the top-level window of the event's SDL window (else the
// active one), then the window under the pointer or the one with the keyboard, and only while
// it takes input. Input goes through the pre-message filters first, as a window's own
// messages do.
#include "WindowSystemState.h"

#include "CPaintManagerUI.h"
#include "WindowApi.h"
#include "platform/Utf8.h"

namespace vell {

namespace windowsystem {

namespace {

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
    if (!FiltersTake(hwnd, msg, wParam, lParam, IfGone::Stop)) SendMessage(hwnd, msg, wParam, lParam);
}

void SetHover(HWND hwnd) {
    State& s = S();
    if (s.hover == hwnd) return;
    HWND old = s.hover;
    s.hover = hwnd;
    if (old && WindowSystem::Find(old)) SendMessage(old, WM_MOUSELEAVE, 0, 0);
}

// The top-level window an event of this SDL window is for: its own, else the active one.
WindowHost* TopLevelFor(Uint32 windowId) {
    WindowHost* top = windowId ? TopHostOfSdl(windowId) : nullptr;
    return top ? top : ActiveTopLevel();
}

// Where pointer input at (x, y) of an SDL window goes: the window that holds the mouse capture
// (when `captured` counts), else the deepest window of the event's top-level window under the
// point. The event's window is where the pointer is, whatever our idea of the positions (under
// Wayland only the compositor knows them, and windows may overlap in ours); a capture in
// another top-level window gives way to the event's own. nullptr when there is no window or it
// takes no input. `screen` is the point in screen co-ordinates.
enum class Capture { Counts, Ignored };
HWND PointerTarget(Uint32 windowId, int x, int y, Capture capture, POINT& screen, bool remember) {
    State& s = S();
    WindowHost* top = TopLevelFor(windowId);
    if (!top) return nullptr;
    screen = POINT{top->rect.left + x, top->rect.top + y};
    if (remember) s.lastMouse = screen;
    HWND target = capture == Capture::Counts && s.capture && WindowSystem::Find(s.capture)
                      ? s.capture
                      : WindowSystem::WindowIn(top->hwnd, POINT{x, y});
    if (!target || WindowSystem::TopLevelOf(target) != top->hwnd) target = top->hwnd;
    return InputAllowed(target) ? target : nullptr;
}

// Where keyboard input goes: the window with the keyboard when it lies in the event's
// top-level window and takes input, else that top-level window.
HWND KeyTarget(Uint32 windowId) {
    State& s = S();
    WindowHost* top = TopLevelFor(windowId);
    if (!top) return nullptr;
    // Keys the window manager sends to a window that a modal window holds disabled are meant
    // for the modal window (Escape above all): the window manager may have let the owner have
    // the keyboard.
    if (!InputAllowed(top->hwnd))
        if (WindowHost* modal = ModalHolding(top->hwnd)) top = modal;
    HWND target = top->hwnd;
    if (s.keyFocus && WindowSystem::Find(s.keyFocus) && WindowSystem::TopLevelOf(s.keyFocus) == top->hwnd &&
        InputAllowed(s.keyFocus))
        target = s.keyFocus;
    return InputAllowed(target) ? target : nullptr;
}

void DeliverDrop() {
    State& s = S();
    DropFiles drop;
    drop.files.swap(s.dropFiles);
    s.dropping = false;
    if (drop.files.empty()) return;
    // During a drag the window gets no motion events, so the pointer's own position counts
    // when it lies over one of our windows; otherwise where the mouse was last seen.
    POINT screen = s.lastMouse;
    int gx = 0, gy = 0;
    if (!s.headless) {
        SDL_GetGlobalMouseState(&gx, &gy);
        if (WindowSystem::WindowAt(POINT{gx, gy}, true)) screen = POINT{gx, gy};
    }
    HWND target = WindowSystem::WindowAt(screen, false);
    if (!target || !InputAllowed(target)) return;
    drop.point = ScreenToClientOf(target, screen);
    SendMessage(target, WM_DROPFILES, reinterpret_cast<WPARAM>(static_cast<HDROP>(&drop)), 0);
}

void OnWindowEvent(const SDL_WindowEvent& event) {
    WindowHost* host = TopHostOfSdl(event.windowID);
    if (!host) return;
    HWND hwnd = host->hwnd;
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        // The window manager's close (its Alt+F4 included) is the system Close command.
        if (InputAllowed(hwnd)) DeliverInput(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        RECT rc = host->rect;
        if (rc.Width() == event.data1 && rc.Height() == event.data2) return;
        rc.right = rc.left + event.data1;
        rc.bottom = rc.top + event.data2;
        WindowSystem::ApplyGeometry(host, rc, true);
        return;
    }
    case SDL_WINDOWEVENT_MOVED: {
        // A Wayland client is never told where its window is (SDL says 0,0): the window keeps
        // the place the program gave it, so that its own idea of positions stays whole.
        if (S().wayland) return;
        int w = host->rect.Width(), h = host->rect.Height();
        host->rect = RECT{event.data1, event.data2, event.data1 + w, event.data2 + h};
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(event.data1, event.data2));
        return;
    }
    case SDL_WINDOWEVENT_EXPOSED:
        host->dirty = RECT{0, 0, host->rect.Width(), host->rect.Height()};
        WindowSystem::RequestPaint(hwnd);
        return;
    case SDL_WINDOWEVENT_MINIMIZED:
        host->minimized = true;
        SendMessage(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
        return;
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
        // A window held by a modal one hands the focus on to it.
        if (WindowSystem::Find(hwnd) && !InputAllowed(hwnd))
            if (WindowHost* modal = ModalHolding(hwnd)) BringBack(modal);
        return;
    case SDL_WINDOWEVENT_FOCUS_LOST: SendMessage(hwnd, WM_KILLFOCUS, 0, 0); return;
    case SDL_WINDOWEVENT_LEAVE:
        if (!S().capture) SetHover(nullptr);
        return;
    default: return;
    }
}

void OnMouseMotion(const SDL_MouseMotionEvent& event) {
    POINT screen;
    HWND target = PointerTarget(event.windowID, event.x, event.y, Capture::Counts, screen, true);
    if (!target) return;
    SetHover(target);
    POINT pt = ScreenToClientOf(target, screen);
    DeliverInput(target, WM_MOUSEMOVE, MouseKeys(event.state), MAKELPARAM(pt.x, pt.y));
}

// A left press on a top-level window's own frame parts (caption band, size box) is a frame
// press; elsewhere it takes the keyboard and the mouse capture.
void OnLeftButtonDown(HWND target, const SDL_MouseButtonEvent& event, POINT screen, POINT pt, WPARAM keys) {
    State& s = S();
    s.keyFocus = target;
    WindowHost* host = WindowSystem::Find(target);
    LRESULT hit = HTCLIENT;
    if (host && !host->child) hit = SendMessage(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (!WindowSystem::Find(target)) return;
    if (hit != HTCLIENT) {
        DeliverInput(target, event.clicks >= 2 ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit),
                     MAKELPARAM(screen.x, screen.y));
        return;
    }
    bool dbl = event.clicks >= 2 && host && host->wnd && (WindowSystem::Find(target) != nullptr);
    s.capture = target;
    DeliverInput(target, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, keys | MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
}

void OnMouseButton(const SDL_MouseButtonEvent& event, bool down) {
    POINT screen;
    HWND target = PointerTarget(event.windowID, event.x, event.y, Capture::Counts, screen, true);
    if (!target) {
        // A press on a window that a modal window holds brings the modal window back on top,
        // in case the window manager raised the owner over it.
        if (WindowHost* top = down ? TopLevelFor(event.windowID) : nullptr; top && !InputAllowed(top->hwnd))
            if (WindowHost* modal = ModalHolding(top->hwnd)) BringBack(modal);
        return;
    }
    POINT pt = ScreenToClientOf(target, screen);
    WPARAM keys = MouseKeys(SDL_GetMouseState(nullptr, nullptr));
    if (event.button == SDL_BUTTON_LEFT) {
        if (down) {
            OnLeftButtonDown(target, event, screen, pt, keys);
        } else {
            S().capture = nullptr;
            DeliverInput(target, WM_LBUTTONUP, keys & ~WPARAM(MK_LBUTTON), MAKELPARAM(pt.x, pt.y));
        }
    } else if (event.button == SDL_BUTTON_RIGHT) {
        DeliverInput(target, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, keys, MAKELPARAM(pt.x, pt.y));
    }
}

void OnMouseWheel(const SDL_MouseWheelEvent& event) {
    POINT screen;
    HWND target = PointerTarget(event.windowID, event.mouseX, event.mouseY, Capture::Ignored, screen, false);
    if (!target) return;
    int y = event.y;
    if (event.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
    if (y == 0) return;
    WPARAM wParam = (static_cast<WPARAM>(static_cast<std::uint16_t>(y * WHEEL_DELTA)) << 16) |
                    MouseKeys(SDL_GetMouseState(nullptr, nullptr));
    DeliverInput(target, WM_MOUSEWHEEL, wParam, MAKELPARAM(screen.x, screen.y));
}

void OnKey(const SDL_KeyboardEvent& event, bool down) {
    S().mods = event.keysym.mod;
    WPARAM vk = MapKey(event.keysym.sym);
    if (!vk) return;
    HWND target = KeyTarget(event.windowID);
    if (!target) return;
    bool alt = (event.keysym.mod & KMOD_ALT) && vk != VK_MENU;
    UINT msg = down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    DeliverInput(target, msg, vk, event.repeat ? (1 << 30) : 0);
}

// Each character of the text is one WM_CHAR.
void OnTextInput(const SDL_TextInputEvent& event) {
    HWND target = KeyTarget(event.windowID);
    if (!target) return;
    std::string text = event.text;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = utf8::DecodeNext(text, i);
        if (!WindowSystem::Find(target)) return;
        DeliverInput(target, WM_CHAR, cp, 0);
    }
}

void OnTextEditing(const SDL_TextEditingEvent& event) {
    HWND target = KeyTarget(event.windowID);
    if (!target) return;
    std::string text = event.text;
    DeliverInput(target, WM_IME_COMPOSITION, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Dropped files come as one event each between a begin and a complete event; they reach the
// window together.
void OnDrop(const SDL_DropEvent& event, Uint32 type) {
    State& s = S();
    switch (type) {
    case SDL_DROPBEGIN:
        s.dropFiles.clear();
        s.dropping = true;
        return;
    case SDL_DROPFILE:
        if (event.file) {
            s.dropFiles.emplace_back(event.file);
            SDL_free(event.file);
        }
        if (!s.dropping) DeliverDrop();
        return;
    case SDL_DROPTEXT:
        if (event.file) SDL_free(event.file);
        return;
    case SDL_DROPCOMPLETE: DeliverDrop(); return;
    default: return;
    }
}

}  // namespace

void TranslateEvent(const SDL_Event& event) {
    State& s = S();
    if (s.waiter && s.waiter->IsWakeEvent(event)) return;
    switch (event.type) {
    case SDL_QUIT: PostQuitMessage(0); return;
    case SDL_WINDOWEVENT: OnWindowEvent(event.window); return;
    case SDL_MOUSEMOTION: OnMouseMotion(event.motion); return;
    case SDL_MOUSEBUTTONDOWN: OnMouseButton(event.button, true); return;
    case SDL_MOUSEBUTTONUP: OnMouseButton(event.button, false); return;
    case SDL_MOUSEWHEEL: OnMouseWheel(event.wheel); return;
    case SDL_KEYDOWN: OnKey(event.key, true); return;
    case SDL_KEYUP: OnKey(event.key, false); return;
    case SDL_TEXTINPUT: OnTextInput(event.text); return;
    case SDL_TEXTEDITING: OnTextEditing(event.edit); return;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: OnDrop(event.drop, event.type); return;
    default: return;
    }
}

}  // namespace windowsystem

using namespace windowsystem;

HWND WindowSystem::KeyFocus() { return S().keyFocus; }

bool WindowSystem::KeyDown(WPARAM vk) {
    Uint16 mods = S().mods;
    switch (vk) {
    case VK_SHIFT: return mods & KMOD_SHIFT;
    case VK_CONTROL: return mods & KMOD_CTRL;
    case VK_MENU: return mods & KMOD_ALT;
    default: return false;
    }
}

void WindowSystem::SetTextInput(HWND hwnd, bool active, const RECT& caret) {
    if (!S().ready) return;
    if (active) {
        RECT origin = RectInTopLevel(hwnd);
        SDL_Rect rc{origin.left + caret.left, origin.top + caret.top, std::max(1, caret.Width()),
                    std::max(1, caret.Height())};
        SDL_SetTextInputRect(&rc);
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

}  // namespace vell
