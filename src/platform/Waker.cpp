/*
 * The woken_ flag, set and cleared under the mutex, carries a wake to the waiter whether it came
 * before the wait or during it.
 */
#include "Waker.h"

namespace vell {

void Waker::Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline) cv_.wait_until(lock, *deadline, [this] { return woken_; });
    else cv_.wait(lock, [this] { return woken_; });
    woken_ = false;
}

void Waker::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_one();
}

}  // namespace vell
