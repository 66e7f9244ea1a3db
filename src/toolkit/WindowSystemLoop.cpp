// The window system's start and end, its message loops and the sleep between messages.
#include "WindowSystemState.h"

#include "CPaintManagerUI.h"
#include "UIRender.h"
#include "WindowApi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vell {

namespace windowsystem {

void FrameLog::Write() const {
    const char* file = std::getenv("VELL_FRAME_LOG");
    if (!enabled || !file) return;
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "longest_ms %.1f\nover_50ms %llu\npieces %llu\n", longestMs, over50, pieces);
        std::fclose(f);
    }
}

FrameLog& Frames() {
    static FrameLog log;
    return log;
}

State& S() {
    // Never destroyed: a library may end the process with exit() while windows are open (Xlib
    // does when the display goes away), and tearing windows down then would reach the renderer
    // caches after their own destruction. Normal ends close every window first.
    static State& state = *new State;
    return state;
}

SdlWaiter::SdlWaiter(bool headless) : headless_(headless) { wakeEvent_ = SDL_RegisterEvents(1); }

void SdlWaiter::Wait(std::optional<MessageClock::time_point> deadline) {
    bool translated = false;
    Frames().Measure([&] {
        WindowSystem::PaintAll();
        translated = WindowSystem::TranslatePendingEvents();
    });
    if (translated) return;
    if (headless_) {
        waker_.Wait(deadline);
        return;
    }
    int timeout = -1;
    if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - MessageClock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
    }
    SDL_Event event;
    int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
    if (got)
        Frames().Measure([&] {
            TranslateEvent(event);
            WindowSystem::TranslatePendingEvents();
        });
}

void SdlWaiter::Wake() {
    if (headless_) {
        waker_.Wake();
        return;
    }
    if (pending_.exchange(true)) return;
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
}

bool SdlWaiter::IsWakeEvent(const SDL_Event& event) {
    if (event.type != wakeEvent_) return false;
    pending_ = false;
    return true;
}

bool FiltersTake(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, IfGone ifGone) {
    for (WindowHost* h = WindowSystem::Find(hwnd); h;) {
        // The next window out is known before the filter runs, which may destroy this one.
        HWND outer = h->child ? h->parent : nullptr;
        if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(h->hwnd)) {
            LRESULT r = 0;
            if (pm->PreMessageHandler(msg, wParam, lParam, r)) return true;
        }
        if (ifGone == IfGone::Stop && !WindowSystem::Find(hwnd)) return true;
        h = WindowSystem::Find(outer);
    }
    return false;
}

}  // namespace windowsystem

using namespace windowsystem;

namespace {

void DispatchWithFilters(const MSG& msg) {
    if (!FiltersTake(msg.hwnd, msg.message, msg.wParam, msg.lParam, IfGone::GoOn)) DispatchMessage(msg);
}

}  // namespace

bool WindowSystem::Ensure() {
    State& s = S();
    if (s.ready) return true;
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // Our pixels go straight to the window system's frame buffer. An accelerated one would
    // recreate each window for OpenGL, which loses its shape (rounded corners).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Under Wayland windows draw through a renderer whose surface keeps its alpha, so that
    // the corners outside the rounding show what lies behind. Only EGL surfaces read this,
    // and it must be set before the display opens; X11 windows here never use EGL.
    SDL_SetHint(SDL_HINT_VIDEO_EGL_ALLOW_TRANSPARENCY, "1");
    // Every window is borderless and draws its own frame, so Wayland decorations are of no use;
    // and through libdecor (without a plugin) SDL 2.26 at times took a configure event for a
    // window that was already gone and crashed.
    SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string name = driver ? driver : "";
    s.headless = name == "dummy" || name == "offscreen";
    s.wayland = name == "wayland";
    if (name == "x11") X11SetErrorHandler();
    if (s.wayland) {
        // Wayland has no frame buffer SDL could write into: with the hint SDL would give no
        // window surface at all, and nothing would ever be drawn.
        SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
        // Read when a renderer makes its surface; the display's start reset it.
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    }
    SDL_StopTextInput();
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    s.waiter = std::make_unique<SdlWaiter>(s.headless);
    MessageQueue::ForThisThread()->SetWaiter(s.waiter.get());
    s.ready = true;
    return true;
}

void WindowSystem::Shutdown() {
    State& s = S();
    if (!s.ready) return;
    std::vector<HWND> tops = s.topLevels;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) Destroy(*it);
    Frames().Write();
    MessageQueue::ForThisThread()->SetWaiter(nullptr);
    s.waiter.reset();
    UIRender::FreeResources();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    s.ready = false;
}

bool WindowSystem::IsHeadless() { return S().headless; }

bool WindowSystem::IsWayland() { return S().wayland; }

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

bool WindowSystem::TranslatePendingEvents() {
    if (!S().ready) return false;
    bool any = false;
    SDL_Event event;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        TranslateEvent(event);
        any = true;
    }
    return any;
}

}  // namespace vell
