#include "platform/MessageQueue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace vell;
using namespace std::chrono_literals;

namespace {

// Records what it receives and ends the loop when told to.
class Recorder : public MessageTarget {
public:
    std::vector<MSG> received;
    HWND hwnd = nullptr;
    std::function<void(const MSG&)> onMessage;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        received.push_back(MSG{hwnd, message, wParam, lParam});
        if (onMessage) onMessage(received.back());
        return 0;
    }
};

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override { MessageQueue::ForThisThread()->ClearQuit(); }
    void TearDown() override { MessageQueue::ForThisThread()->ClearQuit(); }
};

}  // namespace

TEST_F(MessageQueueTest, MessagesFromSeveralThreadsAllArriveInOrderPerThread) {
    Recorder rec;
    rec.hwnd = RegisterWindowHandle(&rec);
    constexpr int kThreads = 4, kEach = 2000;
    constexpr UINT kDone = WM_USER + 1;
    int done = 0;
    rec.onMessage = [&](const MSG& m) {
        if (m.message == kDone && ++done == kThreads) PostQuitMessage(0);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) PostMessage(rec.hwnd, WM_USER, static_cast<WPARAM>(t), i);
            PostMessage(rec.hwnd, kDone, static_cast<WPARAM>(t), 0);
        });
    RunMessageLoop();
    for (auto& th : threads) th.join();

    std::map<WPARAM, LPARAM> next;
    int count = 0;
    for (const auto& m : rec.received) {
        if (m.message != WM_USER) continue;
        EXPECT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam << " out of order";
        next[m.wParam] = m.lParam + 1;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
    UnregisterWindowHandle(rec.hwnd);
}

TEST_F(MessageQueueTest, PostToDeadHandleIsDropped) {
    Recorder rec;
    HWND h = RegisterWindowHandle(&rec);
    UnregisterWindowHandle(h);
    EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
    EXPECT_FALSE(IsWindowHandle(h));
    MSG m;
    EXPECT_FALSE(MessageQueue::ForThisThread()->Peek(m));
    EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
    EXPECT_TRUE(rec.received.empty());
}

TEST_F(MessageQueueTest, MessageQueuedBeforeHandleDiesIsNotDispatched) {
    Recorder rec;
    HWND h = RegisterWindowHandle(&rec);
    EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0));
    UnregisterWindowHandle(h);
    MSG m;
    ASSERT_TRUE(MessageQueue::ForThisThread()->Peek(m));
    DispatchMessage(m);
    EXPECT_TRUE(rec.received.empty());
}

TEST_F(MessageQueueTest, QuitComesAfterMessagesPostedBeforeIt) {
    Recorder rec;
    rec.hwnd = RegisterWindowHandle(&rec);
    PostMessage(rec.hwnd, WM_USER, 1, 0);
    PostMessage(rec.hwnd, WM_USER, 2, 0);
    PostQuitMessage(7);
    EXPECT_EQ(RunMessageLoop(), 7);
    ASSERT_EQ(rec.received.size(), 2u);
    // The request stays, so a loop running outside the one that saw it ends too.
    MSG m;
    EXPECT_FALSE(MessageQueue::ForThisThread()->Get(m));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    UnregisterWindowHandle(rec.hwnd);
}

TEST_F(MessageQueueTest, NestedLoopsAllEndOnQuit) {
    Recorder rec;
    rec.hwnd = RegisterWindowHandle(&rec);
    bool innerEnded = false;
    rec.onMessage = [&](const MSG& m) {
        if (m.message == WM_USER) {  // a modal loop inside the outer one
            PostMessage(rec.hwnd, WM_USER + 1, 0, 0);
            RunMessageLoop();
            innerEnded = true;
        } else if (m.message == WM_USER + 1) {
            PostQuitMessage(3);
        }
    };
    PostMessage(rec.hwnd, WM_USER, 0, 0);
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_TRUE(innerEnded);
    UnregisterWindowHandle(rec.hwnd);
}

TEST_F(MessageQueueTest, TimersFireAtTheirPeriodUntilKilled) {
    Recorder rec;
    rec.hwnd = RegisterWindowHandle(&rec);
    std::vector<MessageClock::time_point> fast, slow;
    auto start = MessageClock::now();
    rec.onMessage = [&](const MSG& m) {
        if (m.message != WM_TIMER) return;
        if (m.wParam == 1) fast.push_back(MessageClock::now());
        if (m.wParam == 2) slow.push_back(MessageClock::now());
        if (fast.size() == 10) {
            KillTimer(rec.hwnd, 1);
            KillTimer(rec.hwnd, 2);
            PostQuitMessage(0);
        }
    };
    SetTimer(rec.hwnd, 1, 20);
    SetTimer(rec.hwnd, 2, 70);
    RunMessageLoop();
    auto elapsed = MessageClock::now() - start;
    ASSERT_EQ(fast.size(), 10u);
    // Ten periods of 20 ms take at least 200 ms. The slow timer fired too, each time a full
    // period after the last: a late tick shifts the next one rather than bringing it closer,
    // so a loaded machine makes for fewer ticks, never more. The k-th tick cannot come before k
    // periods have passed. The times are taken in the handler, which a loaded machine may reach
    // a few milliseconds after the tick was taken, so two handlers can stand a little closer
    // than a period; a timer that caught up on missed ticks would fire them back to back.
    EXPECT_GE(elapsed, 200ms);
    for (std::size_t i = 0; i < fast.size(); ++i) EXPECT_GE(fast[i] - start, (i + 1) * 20ms) << i;
    for (std::size_t i = 1; i < fast.size(); ++i) EXPECT_GE(fast[i] - fast[i - 1], 10ms) << i;
    ASSERT_GE(slow.size(), 1u);
    for (std::size_t i = 0; i < slow.size(); ++i) EXPECT_GE(slow[i] - start, (i + 1) * 70ms) << i;
    for (std::size_t i = 1; i < slow.size(); ++i) EXPECT_GE(slow[i] - slow[i - 1], 60ms) << i;
    EXPECT_LE(slow.size(), static_cast<std::size_t>(elapsed / 70ms));
    EXPECT_FALSE(MessageQueue::ForThisThread()->NextTimerDue().has_value());
    UnregisterWindowHandle(rec.hwnd);
}

TEST_F(MessageQueueTest, UnregisteringAHandleStopsItsTimers) {
    Recorder rec;
    HWND h = RegisterWindowHandle(&rec);
    SetTimer(h, 5, 10);
    EXPECT_TRUE(MessageQueue::ForThisThread()->NextTimerDue().has_value());
    UnregisterWindowHandle(h);
    EXPECT_FALSE(MessageQueue::ForThisThread()->NextTimerDue().has_value());
    EXPECT_EQ(SetTimer(h, 5, 10), 0u);
}

namespace {
// Waits until the thread sleeps in the kernel (state S), as a loop does that waits for a
// message; gives up after a while, so a loop that never sleeps fails in its own checks.
void WaitUntilAsleep(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        std::ifstream in(path);
        std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The state follows the command name, which is in parentheses and may hold spaces.
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return;
        std::this_thread::sleep_for(1ms);
    }
}
}  // namespace

TEST_F(MessageQueueTest, SleepingLoopWakesForAPostFromAnotherThread) {
    Recorder rec;
    rec.hwnd = RegisterWindowHandle(&rec);
    rec.onMessage = [&](const MSG&) { PostQuitMessage(0); };
    // The post comes once the loop sleeps, so it is the post that must wake it.
    std::thread poster([h = rec.hwnd, loop = gettid()] {
        WaitUntilAsleep(loop);
        PostMessage(h, WM_USER, 0, 0);
    });
    RunMessageLoop();
    poster.join();
    EXPECT_EQ(rec.received.size(), 1u);
    UnregisterWindowHandle(rec.hwnd);
}

namespace {
// Stands in for the toolkit's event wait: counts how it is used.
class CountingWaiter : public MessageWaiter {
public:
    std::mutex m;
    std::condition_variable cv, entered;
    bool woken = false;
    int waits = 0;
    void Wait(std::optional<MessageClock::time_point> deadline) override {
        std::unique_lock lock(m);
        ++waits;
        entered.notify_all();
        if (deadline) cv.wait_until(lock, *deadline, [&] { return woken; });
        else cv.wait(lock, [&] { return woken; });
        woken = false;
    }
    void Wake() override {
        std::lock_guard lock(m);
        woken = true;
        cv.notify_one();
    }
};
}  // namespace

TEST_F(MessageQueueTest, InstalledWaiterIsUsedForSleeping) {
    CountingWaiter waiter;
    auto queue = MessageQueue::ForThisThread();
    queue->SetWaiter(&waiter);
    Recorder rec;
    rec.hwnd = RegisterWindowHandle(&rec);
    rec.onMessage = [&](const MSG&) { PostQuitMessage(0); };
    // The post comes once the loop sleeps in the installed waiter, so that waiter must be
    // the one woken. Without a wait the post comes anyway and the count below fails.
    std::thread poster([&waiter, h = rec.hwnd] {
        {
            std::unique_lock lock(waiter.m);
            waiter.entered.wait_for(lock, 10s, [&] { return waiter.waits > 0; });
        }
        PostMessage(h, WM_USER, 0, 0);
    });
    RunMessageLoop();
    poster.join();
    queue->SetWaiter(nullptr);
    EXPECT_GE(waiter.waits, 1);
    EXPECT_EQ(rec.received.size(), 1u);
    UnregisterWindowHandle(rec.hwnd);
}
