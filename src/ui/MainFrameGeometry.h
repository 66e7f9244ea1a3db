#pragma once
// The size the main window opens at. A plain function, so that it can be tried against any
// screen without one.
#include "toolkit/UIDefs.h"

namespace vell {

// The remembered size cut to the work area of the screen, so that the whole window is visible
// there; each side at least 1. Growing it back to the skin's smallest size is the window's own
// business (a screen smaller than that shows part of the window).
SIZE FitMainWindowSize(SIZE wanted, const RECT& workArea);

}  // namespace vell
