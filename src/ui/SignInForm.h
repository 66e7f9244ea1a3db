#pragma once
// What the login and registration windows share in handling window messages.
#include <functional>

#include "SignInSink.h"
#include "toolkit/CPaintManagerUI.h"

namespace vell {

// Handles the messages both sign-in forms treat alike and says whether it took the message:
// Enter submits exactly once, here, so the edit does not also report it; every other key still
// reaches the focused edit, but none is handled at the window level; a double click on the
// caption does not maximise; the system Close command writes "quit" and closes (the window base
// then posts the quit message, so it is not taken).
bool HandleSignInFormMessage(CPaintManagerUI& manager, UINT message, WPARAM wParam, LPARAM lParam, int* result,
                             const std::function<void()>& submit, const std::function<void()>& close);

}  // namespace vell
