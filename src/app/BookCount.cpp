#include "BookCount.h"

#include <algorithm>

#include "MessageNumbers.h"
#include "platform/MessageQueue.h"

namespace vell {

void BookCount::Begin(int total) {
    std::lock_guard lock(mutex_);
    total_ = std::max(0, total);
    done_ = 0;
    PostLocked();
}

void BookCount::BookDone() {
    std::lock_guard lock(mutex_);
    if (done_ < total_) ++done_;
    PostLocked();
}

void BookCount::Attach(HWND hwnd) {
    std::lock_guard lock(mutex_);
    hwnd_ = hwnd;
    posted_ = 0;
    PostLocked();
}

void BookCount::PostLocked() {
    if (!hwnd_ || total_ < 1) return;
    const int current = std::min(done_ + 1, total_);
    if (current <= posted_) return;
    // Posted under the lock, so that counts from several threads reach the window in order.
    if (PostMessage(hwnd_, WM_BOOK_COUNT, static_cast<WPARAM>(current), static_cast<LPARAM>(total_))) posted_ = current;
}

}  // namespace vell
