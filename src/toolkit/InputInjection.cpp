/*
 * Builds SDL events for synthetic pointer, key, text, drop and window input and pushes them on the
 * SDL event queue, for whichever message loop pumps it to translate. Each event carries the SDL
 * window id of the target's top-level window, with points moved into that window's client
 * co-ordinates. The event is pushed even when the id is 0, and the bool results only report
 * whether it was non-zero.
 */
#include "InputInjection.h"

#include "WindowApi.h"
#include "WindowSystem.h"
#include "platform/Utf8.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vell {

// The public constants mirror SDL key codes and KMOD bits so callers need no SDL headers; these
// checks fail the build if the two ever disagree.
static_assert(InputInjection::kKeyBackspace == SDLK_BACKSPACE && InputInjection::kKeyTab == SDLK_TAB &&
              InputInjection::kKeyReturn == SDLK_RETURN && InputInjection::kKeyEscape == SDLK_ESCAPE &&
              InputInjection::kKeyA == SDLK_a);
static_assert(InputInjection::kModLeftShift == KMOD_LSHIFT && InputInjection::kModLeftCtrl == KMOD_LCTRL &&
              InputInjection::kModLeftAlt == KMOD_LALT);

namespace {

// The SDL window of the window's top-level window, 0 when there is none.
Uint32 SdlIdOf(HWND window) { return GetSdlWindowId(window); }

// A client point of the window in its top-level window's client co-ordinates, as SDL events
// carry them.
POINT InTopLevel(HWND window, POINT pt) {
    RECT origin = WindowSystem::RectInTopLevel(window);
    // A point (5, 5) in a child whose origin in its top-level window is (100, 40) becomes (105,
    // 45).
    return POINT{pt.x + origin.left, pt.y + origin.top};
}

void Push(SDL_Event& event) { SDL_PushEvent(&event); }

}  // namespace

std::int32_t InputInjection::KeyFromName(const std::string& name) {
    // An empty name is answered without calling SDL; the assertion keeps that 0 equal to what SDL
    // returns for an unknown name.
    static_assert(SDLK_UNKNOWN == 0);
    return name.empty() ? SDLK_UNKNOWN : SDL_GetKeyFromName(name.c_str());
}

bool InputInjection::HasSdlWindow(HWND window) { return SdlIdOf(window) != 0; }

bool InputInjection::Move(HWND window, POINT pt) {
    POINT at = InTopLevel(window, pt);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SdlIdOf(window);
    e.motion.x = at.x;
    e.motion.y = at.y;
    Push(e);
    return e.motion.windowID != 0;
}

bool InputInjection::Press(HWND window, POINT pt, bool down, int clicks, Button button) {
    POINT at = InTopLevel(window, pt);
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SdlIdOf(window);
    e.button.button = button == Button::Left     ? SDL_BUTTON_LEFT
                      : button == Button::Middle ? SDL_BUTTON_MIDDLE
                                                 : SDL_BUTTON_RIGHT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = static_cast<Uint8>(clicks);
    e.button.x = at.x;
    e.button.y = at.y;
    Push(e);
    return e.button.windowID != 0;
}

bool InputInjection::Click(HWND window, POINT pt, int clicks) {
    bool reached = Move(window, pt);
    // Click n carries count n, so clicks = 2 sends a press/release pair counted 1 and a pair
    // counted 2, which reads as a double click; zero clicks sends only the move.
    for (int n = 1; n <= clicks; ++n) {
        Press(window, pt, true, n);
        Press(window, pt, false, n);
    }
    return reached;
}

bool InputInjection::Wheel(HWND window, POINT pt, int notches) {
    POINT at = InTopLevel(window, pt);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SdlIdOf(window);
    e.wheel.y = notches;
    e.wheel.mouseX = at.x;
    e.wheel.mouseY = at.y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    Push(e);
    return e.wheel.windowID != 0;
}

bool InputInjection::Key(HWND window, std::int32_t key, std::uint16_t modifiers, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SdlIdOf(window);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    // The scancode is derived from the key code so handlers reading either field see the same key.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = modifiers;
    Push(e);
    return e.key.windowID != 0;
}

bool InputInjection::KeyPress(HWND window, std::int32_t key, std::uint16_t modifiers, Modifiers how) {
    if (how == Modifiers::StateOnly) {
        bool reached = Key(window, key, modifiers, true);
        Key(window, key, modifiers, false);
        return reached;
    }
    // The modifier keys go down first and come up last.
    const std::pair<std::uint16_t, SDL_Keycode> modifierKeys[] = {
        {KMOD_LCTRL, SDLK_LCTRL}, {KMOD_LSHIFT, SDLK_LSHIFT}, {KMOD_LALT, SDLK_LALT}};
    // held accumulates: for Ctrl+Shift, Ctrl goes down with LCTRL, Shift with LCTRL|LSHIFT, the
    // key with both, then Shift comes up with LCTRL and Ctrl with none. Modifier bits other than
    // these three reach no event in this mode.
    std::uint16_t held = 0;
    for (auto [bit, modKey] : modifierKeys)
        if (modifiers & bit) Key(window, modKey, held |= bit, true);
    bool reached = Key(window, key, held, true);
    Key(window, key, held, false);
    for (auto it = std::rbegin(modifierKeys); it != std::rend(modifierKeys); ++it)
        if (modifiers & it->first) Key(window, it->second, held &= static_cast<std::uint16_t>(~it->first), false);
    return reached;
}

bool InputInjection::Text(HWND window, std::string_view text) {
    // One byte of each event's buffer stays zero as terminator; 40 ASCII bytes go out as events of
    // 31 and 9 bytes.
    constexpr size_t room = SDL_TEXTINPUTEVENT_TEXT_SIZE - 1;
    Uint32 id = SdlIdOf(window);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size()) {
            size_t length = utf8::LeadLength(static_cast<unsigned char>(text[end]));
            // The chunk ends before any character whose bytes would not fit, so no character is
            // split across events.
            if (end + length - start > room) break;
            end += length;
        }
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = id;
        std::memcpy(e.text.text, text.data() + start, std::min(end, text.size()) - start);
        Push(e);
        start = end;
    }
    return id != 0;
}

bool InputInjection::Composition(HWND window, std::string_view text) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = SdlIdOf(window);
    // The text is cut to fit the buffer with its terminator; cursor start and length stay 0.
    std::string_view part = utf8::Truncate(text, sizeof(e.edit.text) - 1);
    std::memcpy(e.edit.text, part.data(), part.size());
    e.edit.start = 0;
    e.edit.length = 0;
    Push(e);
    return e.edit.windowID != 0;
}

bool InputInjection::Drop(HWND window, const std::vector<std::string>& paths) {
    Uint32 id = SdlIdOf(window);
    // Begin and complete bracket the files even when paths is empty.
    SDL_Event begin{};
    begin.type = SDL_DROPBEGIN;
    begin.drop.windowID = id;
    Push(begin);
    for (const std::string& path : paths) {
        SDL_Event file{};
        file.type = SDL_DROPFILE;
        file.drop.windowID = id;
        file.drop.file = SDL_strdup(path.c_str());  // the window system frees it
        Push(file);
    }
    SDL_Event complete{};
    complete.type = SDL_DROPCOMPLETE;
    complete.drop.windowID = id;
    Push(complete);
    return id != 0;
}

void InputInjection::WarpPointer(HWND window, POINT pt) {
    const char* driver = SDL_GetCurrentVideoDriver();
    // The dummy and offscreen drivers have no real pointer, so no warp is tried there or without a
    // video driver.
    if (!driver || !std::strcmp(driver, "dummy") || !std::strcmp(driver, "offscreen")) return;
    POINT at = InTopLevel(window, pt);
    if (SDL_Window* sdl = SDL_GetWindowFromID(SdlIdOf(window))) SDL_WarpMouseInWindow(sdl, at.x, at.y);
}

bool InputInjection::WindowEvent(HWND window, std::uint8_t event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SdlIdOf(window);
    e.window.event = event;
    Push(e);
    return e.window.windowID != 0;
}

bool InputInjection::IsPending(Pending which) {
    // Without the SDL event subsystem nothing counts as pending.
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return false;
    if (which == Pending::Everything)
        return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
    SDL_Event event;
    // Types from SDL_USEREVENT upward are left out of the peek.
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_USEREVENT - 1) > 0;
}

}  // namespace vell
