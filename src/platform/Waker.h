#pragma once
// A sleep that another thread can end: one thread waits, any thread wakes it. A wake that
// comes while nobody waits is kept, so the next wait returns at once; a wait takes the wake,
// so several wakes before one wait end that one wait only.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace vell {

class Waker {
public:
    // Sleeps until Wake() or the deadline (none: no limit).
    void Wait(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Any thread may call this.
    void Wake();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace vell
