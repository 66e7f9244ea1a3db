#pragma once
// Private to the window system's own files (WindowSystem*.cpp): the state they share and the
// helpers more than one of them uses. The files divide the work as follows:
//   WindowSystemLoop.cpp        start and end, the message loops, the sleep in SDL, the frame log
//   WindowSystemInput.cpp       SDL events into window messages, one handler per event kind
//   WindowSystemCompositor.cpp  drawing what changed, composing child windows, corners, shapes
//   WindowSystemRegistry.cpp    the table of windows, destruction, lookups and hit-testing
//   WindowSystemGeometry.cpp    SDL windows, position and size, maximising, showing, what the
//                               window manager is told of each window
//   WindowSystemX11.cpp         what only Xlib can tell an X11 window manager
#include "WindowSystem.h"

#include "platform/Image.h"
#include "platform/MessageQueue.h"
#include "platform/Waker.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vell::windowsystem {

// With VELL_FRAME_LOG=FILE the loops measure how long the UI thread stays away from them: the
// longest single piece of work (a dispatched message, or taking input and drawing) is written
// to FILE at shutdown, so benchmarks can check that the window never stalls. Time spent in a
// nested modal loop is not counted against the message that opened it.
struct FrameLog {
    bool enabled = std::getenv("VELL_FRAME_LOG") != nullptr;
    unsigned long long loopsEntered = 0;
    double longestMs = 0;
    unsigned long long over50 = 0;
    unsigned long long pieces = 0;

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

    void Write() const;
};

FrameLog& Frames();

// Makes the thread's message loop sleep in SDL's event wait, so that input, posted messages
// and timers wake the same loop. Drivers without a real event wait (dummy, offscreen) would
// poll there; for them the loop sleeps on a condition variable instead and picks up SDL
// events that were pushed before it slept.
class SdlWaiter final : public MessageWaiter {
public:
    explicit SdlWaiter(bool headless);
    void Wait(std::optional<MessageClock::time_point> deadline) override;
    void Wake() override;
    // True for the waiter's own wake-up event, which is then no longer pending.
    bool IsWakeEvent(const SDL_Event& event);

private:
    bool headless_;
    Uint32 wakeEvent_ = 0;
    std::atomic<bool> pending_{false};
    Waker waker_;  // the headless sleep, which has no SDL event wait
};

struct State {
    bool ready = false;
    bool headless = false;
    bool wayland = false;
    std::unique_ptr<SdlWaiter> waiter;
    std::map<HWND, std::unique_ptr<WindowHost>> hosts;
    std::vector<HWND> topLevels;  // bottom to top
    HWND keyFocus = nullptr;
    HWND capture = nullptr;
    HWND hover = nullptr;
    Uint16 mods = 0;
    std::vector<std::string> dropFiles;
    bool dropping = false;
    POINT lastMouse{-1, -1};  // screen
    std::map<HWND, UINT> modalResults;
    std::uint64_t showSerial = 0;
    std::vector<Image> icons;  // the program's icon, smallest first
};

State& S();

// --- Registry (WindowSystemRegistry.cpp)
// The top-level host whose SDL window has this id, or nullptr.
WindowHost* TopHostOfSdl(Uint32 windowId);
// The topmost visible, enabled top-level window: where input without a window goes.
WindowHost* ActiveTopLevel();
// The window and the windows it lies in are shown, enabled and not being destroyed.
bool InputAllowed(HWND hwnd);
POINT ScreenToClientOf(HWND hwnd, POINT screen);
// The modal window that holds a disabled top-level window: of the shown modal windows that take
// input and whose owners lead to `top`, the newest shown; nullptr when there is none.
WindowHost* ModalHolding(HWND top);
// Puts a modal window back on top with the keyboard, after the window manager let its owner be
// clicked or focused.
void BringBack(WindowHost* modal);

// --- Pre-message filters (WindowSystemLoop.cpp)
enum class IfGone { Stop, GoOn };
// Offers a message to the pre-message filters of the window and of the windows it lies in,
// innermost first. True when a filter took it; with IfGone::Stop also when a filter destroyed
// the window, so that nothing more is done with the message.
bool FiltersTake(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, IfGone ifGone);

// --- Input (WindowSystemInput.cpp)
// Turns one SDL event into window messages.
void TranslateEvent(const SDL_Event& event);

// --- Compositor (WindowSystemCompositor.cpp)
// Asks every control tree of the window and its child windows to draw in full.
void InvalidateTree(HWND hwnd);
// Marks an area of a window's top-level window (in its client co-ordinates) as changed on the
// screen, and asks for drawing.
void AddDirty(HWND hwnd, const RECT& rcInTopLevel);
// Sets the shape of a shaped SDL window from the host's size and corners.
void UpdateShape(WindowHost* host);
// Frees what a top-level window draws through under Wayland (before its SDL window goes).
void ReleaseRenderer(WindowHost* host);

// --- Window manager (WindowSystemX11.cpp); nothing happens for a window that is no X11 window.
// Keeps the program going on X errors about windows that are gone (Xlib's own handler exits).
void X11SetErrorHandler();
// Writes the window's type, state and (its absence) owner from host->hints, for the window
// manager to read when the window is mapped.
void X11WriteHints(WindowHost* host);
// Asks the window manager to change the modal state of a mapped window.
void X11ChangeModal(WindowHost* host, bool modal);
// Gives the window every size of the icon.
void X11SetIcon(WindowHost* host, const std::vector<Image>& icons);

}  // namespace vell::windowsystem
