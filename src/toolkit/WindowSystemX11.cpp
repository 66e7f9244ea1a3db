// What SDL does not tell an X11 window manager: a window's type, its modal and taskbar state
// and an icon of every size. The Xlib functions are those of the library SDL itself loaded, so
// the program needs no Xlib of its own and runs where SDL uses another driver; without an X11
// window everything here does nothing.
#include "WindowSystemState.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// X11's headers define None, Status, Bool and more as macros: nothing may follow them but this.
#include <SDL_syswm.h>
#include <X11/Xatom.h>

namespace vell::windowsystem {

namespace {

struct Xlib {
    decltype(&::XInternAtom) internAtom = nullptr;
    decltype(&::XChangeProperty) changeProperty = nullptr;
    decltype(&::XDeleteProperty) deleteProperty = nullptr;
    decltype(&::XSendEvent) sendEvent = nullptr;
    decltype(&::XFlush) flush = nullptr;
    decltype(&::XSetErrorHandler) setErrorHandler = nullptr;
    bool ok = false;
};

template <class F>
void Bind(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(library ? library : RTLD_DEFAULT, name));
}

const Xlib& Lib() {
    static const Xlib xlib = [] {
        Xlib x;
        // SDL links Xlib or loads it itself; either way it is in the process already.
        void* library = dlsym(RTLD_DEFAULT, "XInternAtom") ? nullptr : dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        Bind(library, "XInternAtom", x.internAtom);
        Bind(library, "XChangeProperty", x.changeProperty);
        Bind(library, "XDeleteProperty", x.deleteProperty);
        Bind(library, "XSendEvent", x.sendEvent);
        Bind(library, "XFlush", x.flush);
        Bind(library, "XSetErrorHandler", x.setErrorHandler);
        x.ok = x.internAtom && x.changeProperty && x.deleteProperty && x.sendEvent && x.flush;
        return x;
    }();
    return xlib;
}

struct X11Window {
    Display* display = nullptr;
    Window window = 0;
    explicit operator bool() const { return display && window; }
};

X11Window WindowOf(const WindowHost* host) {
    if (!host || !host->sdl || S().headless) return {};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(host->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    if (!Lib().ok) return {};
    return X11Window{info.info.x11.display, info.info.x11.window};
}

Atom AtomOf(Display* display, const char* name) { return Lib().internAtom(display, name, False); }

// Format-32 properties are arrays of long, whatever the size of long.
void SetAtoms(const X11Window& w, const char* property, const std::vector<const char*>& names) {
    std::vector<long> atoms;
    for (const char* name : names) atoms.push_back(static_cast<long>(AtomOf(w.display, name)));
    Lib().changeProperty(w.display, w.window, AtomOf(w.display, property), XA_ATOM, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// Xlib's own handler ends the process on any error. The errors that reach us are about windows
// that went while a request about them was on its way (a box closed just as the window manager
// was told of its state): they change nothing, and the program goes on.
int KeepGoing(Display*, XErrorEvent* error) {
    if (error->error_code != BadWindow && error->error_code != BadDrawable)
        std::fprintf(stderr, "vellstream: X error %d of request %d ignored\n", error->error_code,
                     error->request_code);
    return 0;
}

}  // namespace

void X11SetErrorHandler() {
    if (Lib().setErrorHandler) Lib().setErrorHandler(KeepGoing);
}

void X11WriteHints(WindowHost* host) {
    X11Window w = WindowOf(host);
    if (!w) return;
    const WindowManagerHints& hints = host->hints;
    SetAtoms(w, "_NET_WM_WINDOW_TYPE", {hints.dialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL"});
    std::vector<const char*> state;
    if (hints.modal) state.push_back("_NET_WM_STATE_MODAL");
    if (hints.skipTaskbar) state.push_back("_NET_WM_STATE_SKIP_TASKBAR");
    if (state.empty())
        Lib().deleteProperty(w.display, w.window, AtomOf(w.display, "_NET_WM_STATE"));
    else
        SetAtoms(w, "_NET_WM_STATE", state);
    // SDL sets the owner (SDL_SetWindowModalFor) but never takes it away again.
    if (!hints.owner) Lib().deleteProperty(w.display, w.window, AtomOf(w.display, "WM_TRANSIENT_FOR"));
    Lib().flush(w.display);
}

void X11ChangeModal(WindowHost* host, bool modal) {
    X11Window w = WindowOf(host);
    if (!w) return;
    // A mapped window's state belongs to the window manager; it is asked to change it.
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = w.window;
    event.xclient.message_type = AtomOf(w.display, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = modal ? 1 : 0;  // _NET_WM_STATE_ADD, _REMOVE
    event.xclient.data.l[1] = static_cast<long>(AtomOf(w.display, "_NET_WM_STATE_MODAL"));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1;  // asked for by an application
    Lib().sendEvent(w.display, DefaultRootWindow(w.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                  &event);
    Lib().flush(w.display);
}

void X11SetIcon(WindowHost* host, const std::vector<Image>& icons) {
    X11Window w = WindowOf(host);
    if (!w || icons.empty()) return;
    // Each size as width, height, then ARGB pixels row by row, one to a long.
    std::vector<long> data;
    for (const Image& icon : icons) {
        data.push_back(icon.Width());
        data.push_back(icon.Height());
        const std::vector<std::uint8_t>& px = icon.Pixels();
        for (std::size_t i = 0; i + 3 < px.size(); i += 4)
            data.push_back(static_cast<long>((static_cast<unsigned long>(px[i + 3]) << 24) |
                                             (static_cast<unsigned long>(px[i]) << 16) |
                                             (static_cast<unsigned long>(px[i + 1]) << 8) | px[i + 2]));
    }
    Lib().changeProperty(w.display, w.window, AtomOf(w.display, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    Lib().flush(w.display);
}

}  // namespace vell::windowsystem
