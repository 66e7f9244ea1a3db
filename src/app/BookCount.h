#pragma once
// How far along a task over several books is, told from any of the task's threads to its
// progress window (CProgressWnd) as WM_BOOK_COUNT. The owner takes it from the window on the UI
// thread and hands it to the task, so the task never touches the window. The window has no
// handle yet when the task starts and may be gone before the task ends: the count waits for the
// handle, and is dropped once the window has gone. The number posted is the books done plus
// one, never above the total and never smaller than the one posted before.
#include <mutex>

#include "platform/WinTypes.h"

namespace vell {

class BookCount {
public:
    // Any thread: the run has `total` books and the first is under way. A run without books
    // posts nothing.
    void Begin(int total);
    // Any thread, once for each book that is done (read, locked or failed), in whatever order.
    void BookDone();
    // The window's thread: where the counts go from now on, nullptr once the window is gone.
    // A count that came before the handle is posted to it now.
    void Attach(HWND hwnd);

private:
    void PostLocked();

    std::mutex mutex_;
    HWND hwnd_ = nullptr;
    int total_ = 0;
    int done_ = 0;
    int posted_ = 0;  // the book number the window was last told
};

}  // namespace vell
