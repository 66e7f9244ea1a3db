#pragma once
// The posted-message runtime: one queue per thread that runs a message loop, window handles
// that outlive their windows, and timers. Nothing here polls: a waiting loop sleeps until a
// message, a due timer or the quit request arrives.
#include "WinTypes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vell {

using MessageClock = std::chrono::steady_clock;

// Receives the messages dispatched to a window handle, on the thread that owns the handle.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// How a queue sleeps. The default waits on a condition variable; the toolkit installs one that
// sleeps in the window system's event wait, so input and posted messages wake the same loop.
class MessageWaiter {
public:
    virtual ~MessageWaiter() = default;
    // Sleeps until Wake() or the deadline (none: no limit). A Wake() that came before the
    // call makes it return at once.
    virtual void Wait(std::optional<MessageClock::time_point> deadline) = 0;
    // Any thread may call this.
    virtual void Wake() = 0;
};

class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // The queue of the calling thread, created on first use.
    static std::shared_ptr<MessageQueue> ForThisThread();

    // Thread-safe. Messages from one thread arrive in the order they were posted.
    void Post(const MSG& msg);
    // Asks every message loop on this queue's thread to end (nested ones included) once the
    // messages posted before it are taken. The request stays until ClearQuit().
    void PostQuit(int exitCode);
    void ClearQuit();
    bool QuitRequested() const;
    int ExitCode() const;

    // Takes the next message, sleeping until there is one. Returns false (with WM_QUIT in
    // msg) once quit was requested and no earlier message is left.
    bool Get(MSG& msg);
    // Takes the next message if one is ready now. A quit request gives WM_QUIT.
    bool Peek(MSG& msg);

    // Periodic timers: WM_TIMER with wParam = id to hwnd. Setting an existing id restarts it.
    // A late timer fires once, not once for each missed period.
    void SetTimer(HWND hwnd, UINT_PTR id, unsigned periodMs);
    bool KillTimer(HWND hwnd, UINT_PTR id);
    void KillTimers(HWND hwnd);

    // Replaces how the queue sleeps; nullptr restores the default. The waiter must outlive its
    // installation; after SetWaiter() returns, the old one is no longer used.
    void SetWaiter(MessageWaiter* waiter);
    // When the next timer falls due, if any.
    std::optional<MessageClock::time_point> NextTimerDue() const;

private:
    struct Timer {
        HWND hwnd;
        UINT_PTR id;
        MessageClock::duration period;
        MessageClock::time_point due;
    };
    bool TakeReady(MSG& msg);  // with mutex_ held
    void WakeLocked();

    mutable std::mutex mutex_;
    std::deque<MSG> posted_;
    std::vector<Timer> timers_;
    bool quit_ = false;
    int exitCode_ = 0;
    std::unique_ptr<MessageWaiter> defaultWaiter_;
    MessageWaiter* waiter_ = nullptr;
};

// Window handles. A handle belongs to the thread that registered it; only that thread
// dispatches its messages and unregisters it.
HWND RegisterWindowHandle(MessageTarget* target);
void UnregisterWindowHandle(HWND hwnd);
bool IsWindowHandle(HWND hwnd);
MessageTarget* TargetOfHandle(HWND hwnd);

// Posts to the queue of the handle's thread; a dead or null handle drops the message and
// gives false. Safe from any thread.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the target directly; only on the handle's own thread. A dead handle gives 0.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Quit request for the calling thread's loops.
void PostQuitMessage(int exitCode);
// Timers on the handle's own thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, unsigned periodMs);
bool KillTimer(HWND hwnd, UINT_PTR id);

// Hands the message to its window; messages for dead handles, or without one, are dropped.
LRESULT DispatchMessage(const MSG& msg);
// Runs the calling thread's loop until quit; returns the quit code.
int RunMessageLoop();

}  // namespace vell
