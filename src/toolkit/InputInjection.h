#pragma once
// Input made by the program rather than a person's hands, for the automation player and the
// tests: SDL events pushed into the event queue, which whatever message loop runs (modal ones
// included) translates exactly as it translates real input. Points are client co-ordinates of
// the window given, a child window or a top-level one; the events go to the SDL window of its
// top-level window. A window without one (a dead handle included) gets events without a
// window, which the window system gives to the active top-level window; the functions then
// return false.
//
// Key codes are SDL key codes and modifiers SDL KMOD_* bits, as automation scripts name them;
// the constants below spare callers the SDL headers.
#include "UIDefs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

class InputInjection {
public:
    static constexpr std::int32_t kKeyBackspace = '\b';
    static constexpr std::int32_t kKeyTab = '\t';
    static constexpr std::int32_t kKeyReturn = '\r';
    static constexpr std::int32_t kKeyEscape = '\x1B';
    static constexpr std::int32_t kKeyA = 'a';
    static constexpr std::uint16_t kModNone = 0x0000;
    static constexpr std::uint16_t kModLeftShift = 0x0001;
    static constexpr std::uint16_t kModLeftCtrl = 0x0040;
    static constexpr std::uint16_t kModLeftAlt = 0x0100;

    enum class Button { Left, Middle, Right };
    // How a key press holds its modifiers: only in the events' modifier state, or also as key
    // presses of their own around it (Ctrl down, A down, A up, Ctrl up), as fingers make them.
    enum class Modifiers { StateOnly, AsKeys };
    // Which pushed events count as pending: every event, or only input (the window system's
    // own wake-up events, which a sleeping loop pushes all the time, left out).
    enum class Pending { Everything, InputOnly };

    // The key an SDL key name names ("Return", "A", "Keypad +"); 0 for an empty or unknown name.
    static std::int32_t KeyFromName(const std::string& name);

    // Whether the window's top-level window is shown by an SDL window, that input reaches.
    static bool HasSdlWindow(HWND window);

    static bool Move(HWND window, POINT pt);
    static bool Press(HWND window, POINT pt, bool down, int clicks = 1, Button button = Button::Left);
    // A move to the point, then `clicks` left presses and releases, the n-th counted as click n
    // (2: a double click).
    static bool Click(HWND window, POINT pt, int clicks = 1);
    static bool Wheel(HWND window, POINT pt, int notches);

    static bool Key(HWND window, std::int32_t key, std::uint16_t modifiers, bool down);
    // Down and up.
    static bool KeyPress(HWND window, std::int32_t key, std::uint16_t modifiers = kModNone,
                         Modifiers how = Modifiers::StateOnly);
    // Typed text, in as many text events as it needs, each cut between characters.
    static bool Text(HWND window, std::string_view utf8);
    // Text an input method is composing (one event; a longer text is cut between characters).
    static bool Composition(HWND window, std::string_view utf8);
    // Files dropped on the window: the window system delivers them where the pointer is.
    static bool Drop(HWND window, const std::vector<std::string>& paths);
    // On a display, moves the real pointer too (the window system reads where it is when a drop
    // completes); does nothing without one.
    static void WarpPointer(HWND window, POINT pt);
    // An SDL window event (an SDL_WINDOWEVENT_* code) as the window manager sends it.
    static bool WindowEvent(HWND window, std::uint8_t event);

    // Whether pushed events are waiting that no loop has translated yet.
    static bool IsPending(Pending which);
};

}  // namespace vell
