#pragma once
// What a program or a test may learn of a window from outside the toolkit without reaching
// into the window system: the object behind a handle, and the window as it is shown.
#include "platform/Image.h"
#include "platform/WinTypes.h"

namespace vell {

class CWindowWnd;

// The window object of a handle; nullptr once the window or its object is gone.
CWindowWnd* GetWindowObject(HWND hwnd);
// The window as shown, child windows included, in RGBA; an empty image when it cannot be drawn.
Image CaptureWindowImage(HWND hwnd);

}  // namespace vell
