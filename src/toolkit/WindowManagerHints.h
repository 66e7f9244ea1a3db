#pragma once
// What the window system asked the desktop's window manager for a top-level window, as it last
// asked: kept whatever the video driver (without X11 nothing reaches a window manager, but the
// request is the same), so tests can check it without a display.
#include "UIDefs.h"

#include <vector>

namespace vell {

struct WindowManagerHints {
    HWND owner = nullptr;      // the top-level window it is transient for, while that is shown
    bool dialog = false;       // window type dialog rather than normal
    bool modal = false;        // a modal dialog for the window manager: its modal loop runs
    bool skipTaskbar = false;  // kept out of the taskbar
    std::vector<SIZE> icons;   // the sizes of the icon images it was given, as given
};

}  // namespace vell
