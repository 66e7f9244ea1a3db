/*
 * Checks that wakes given before a wait merge into one, which ends only the next wait, and that
 * another thread's wake ends a wait that has no deadline.
 */
#include "platform/Waker.h"

#include <gtest/gtest.h>

#include <thread>

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Waker, AWakeBeforeTheWaitIsKeptAndTakenByOneWaitOnly) {
    Waker waker;
    waker.Wake();
    waker.Wake();
    const auto start = Clock::now();
    waker.Wait(start + std::chrono::seconds(10));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // Both wakes were one: the next wait sleeps until its deadline.
    const auto deadline = Clock::now() + std::chrono::milliseconds(50);
    waker.Wait(deadline);
    EXPECT_GE(Clock::now(), deadline);
}

TEST(Waker, AnotherThreadEndsAWaitWithoutDeadline) {
    Waker waker;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waker.Wake();
    });
    // With no deadline, only the other thread's wake can end this wait, whether it lands before or
    // after the wait begins.
    waker.Wait(std::nullopt);
    other.join();
    SUCCEED();
}

}  // namespace
}  // namespace vell
