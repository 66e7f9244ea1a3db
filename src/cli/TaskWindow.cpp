/*
 * Binds a window handle to this object for its lifetime and runs this thread's message queue,
 * passing each message to the current handler until the awaited completion message arrives.
 */
#include "TaskWindow.h"

namespace vell::cli {

TaskWindow::TaskWindow() : hwnd_(RegisterWindowHandle(this)) {}

TaskWindow::~TaskWindow() { UnregisterWindowHandle(hwnd_); }

LRESULT TaskWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{hwnd_, message, wParam, lParam};
    if (handler_) handler_(msg);
    if (message == done_) {
        finished_ = true;
        last_ = msg;
    }
    return 0;
}

MSG TaskWindow::RunUntil(UINT doneMessage, const Handler& handler) {
    handler_ = handler;
    done_ = doneMessage;
    // Cleared on each call so the same window can wait again.
    finished_ = false;
    auto queue = MessageQueue::ForThisThread();
    MSG msg;
    while (!finished_ && queue->Get(msg)) DispatchMessage(msg);
    handler_ = {};
    return last_;
}

}  // namespace vell::cli
