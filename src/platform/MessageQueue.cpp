/*
 * Gives each thread a Windows-style message queue of posted messages, a pending quit and periodic
 * timers, all guarded by its mutex. Window handles are counters in a process-wide registry that
 * maps each to a MessageTarget and to the queue of the thread that registered it. PostMessage and
 * SetTimer reach that queue through the registry, while SendMessage and DispatchMessage call
 * OnMessage directly. Get sleeps in a replaceable waiter until something is ready, and
 * RunMessageLoop dispatches until quit.
 */
#include "MessageQueue.h"

#include "Waker.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace vell {

namespace {

class ConditionWaiter final : public MessageWaiter {
public:
    void Wait(std::optional<MessageClock::time_point> deadline) override { waker_.Wait(deadline); }
    void Wake() override { waker_.Wake(); }

private:
    Waker waker_;
};

struct HandleEntry {
    MessageTarget* target;
    std::shared_ptr<MessageQueue> queue;
};

struct HandleRegistry {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, HandleEntry> entries;
    std::uintptr_t next = 0x10000;  // never 0, so no handle equals nullptr
};

HandleRegistry& Registry() {
    static HandleRegistry registry;
    return registry;
}

std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// The shared_ptr is copied under the registry lock, so the queue stays alive even if the handle is
// unregistered right after.
std::shared_ptr<MessageQueue> QueueOf(HWND hwnd) {
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(Key(hwnd));
    return it == reg.entries.end() ? nullptr : it->second.queue;
}

}  // namespace

MessageQueue::MessageQueue() : defaultWaiter_(std::make_unique<ConditionWaiter>()) {}
MessageQueue::~MessageQueue() = default;

std::shared_ptr<MessageQueue> MessageQueue::ForThisThread() {
    // One queue per thread, made on first use; windows registered from this thread keep it alive
    // through their registry entries.
    thread_local std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
    return queue;
}

// Called with mutex_ held, so a waiter that SetWaiter() replaced is never woken afterwards.
void MessageQueue::WakeLocked() { (waiter_ ? waiter_ : defaultWaiter_.get())->Wake(); }

void MessageQueue::SetWaiter(MessageWaiter* waiter) {
    std::lock_guard lock(mutex_);
    waiter_ = waiter;
    // Whoever sleeps in the old waiter must look again.
    defaultWaiter_->Wake();
    WakeLocked();
}

void MessageQueue::Post(const MSG& msg) {
    std::lock_guard lock(mutex_);
    posted_.push_back(msg);
    WakeLocked();
}

void MessageQueue::PostQuit(int exitCode) {
    std::lock_guard lock(mutex_);
    quit_ = true;
    exitCode_ = exitCode;
    WakeLocked();
}

void MessageQueue::ClearQuit() {
    std::lock_guard lock(mutex_);
    quit_ = false;
    exitCode_ = 0;
}

bool MessageQueue::QuitRequested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

int MessageQueue::ExitCode() const {
    std::lock_guard lock(mutex_);
    return exitCode_;
}

// Callers hold mutex_. Posted messages come first in FIFO order, then WM_QUIT, then one due timer.
// The quit flag is not cleared, so every later call returns WM_QUIT again until ClearQuit.
bool MessageQueue::TakeReady(MSG& msg) {
    if (!posted_.empty()) {
        msg = posted_.front();
        posted_.pop_front();
        return true;
    }
    if (quit_) {
        msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode_), 0};
        return true;
    }
    // Timers come after posted messages, the earliest due first.
    auto now = MessageClock::now();
    Timer* earliest = nullptr;
    for (auto& t : timers_)
        if (t.due <= now && (!earliest || t.due < earliest->due)) earliest = &t;
    if (!earliest) return false;
    msg = MSG{earliest->hwnd, WM_TIMER, earliest->id, 0};
    // The next due time counts from now, so a late timer fires once instead of catching up; e.g.
    // period 100 ms, due at 1000, taken at 1250, next due at 1350.
    earliest->due = now + earliest->period;
    return true;
}

bool MessageQueue::Peek(MSG& msg) {
    std::lock_guard lock(mutex_);
    return TakeReady(msg);
}

bool MessageQueue::Get(MSG& msg) {
    for (;;) {
        std::optional<MessageClock::time_point> deadline;
        MessageWaiter* waiter;
        {
            std::lock_guard lock(mutex_);
            // False only for WM_QUIT, which ends RunMessageLoop's loop.
            if (TakeReady(msg)) return msg.message != WM_QUIT;
            for (auto& t : timers_)
                if (!deadline || t.due < *deadline) deadline = t.due;
            // The waiter is chosen under the lock but waited on outside it, so Post and SetTimer
            // can take the lock and wake it.
            waiter = waiter_ ? waiter_ : defaultWaiter_.get();
        }
        waiter->Wait(deadline);
    }
}

void MessageQueue::SetTimer(HWND hwnd, UINT_PTR id, unsigned periodMs) {
    // A zero period becomes 1 ms, so a timer is never due again at the moment it was taken.
    auto period = std::chrono::milliseconds(std::max(1u, periodMs));
    std::lock_guard lock(mutex_);
    auto due = MessageClock::now() + period;
    auto it =
        std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // Setting an existing hwnd and id pair restarts that timer with the new period instead of
    // adding a second one.
    if (it != timers_.end()) {
        it->period = period;
        it->due = due;
    } else {
        timers_.push_back(Timer{hwnd, id, period, due});
    }
    // A loop asleep without a deadline must learn of the new timer.
    WakeLocked();
}

bool MessageQueue::KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard lock(mutex_);
    auto old = timers_.size();
    std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    return timers_.size() != old;
}

void MessageQueue::KillTimers(HWND hwnd) {
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
}

std::optional<MessageClock::time_point> MessageQueue::NextTimerDue() const {
    std::lock_guard lock(mutex_);
    std::optional<MessageClock::time_point> next;
    for (auto& t : timers_)
        if (!next || t.due < *next) next = t.due;
    return next;
}

HWND RegisterWindowHandle(MessageTarget* target) {
    auto queue = MessageQueue::ForThisThread();
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    auto key = reg.next++;
    reg.entries.emplace(key, HandleEntry{target, std::move(queue)});
    return reinterpret_cast<HWND>(key);
}

void UnregisterWindowHandle(HWND hwnd) {
    std::shared_ptr<MessageQueue> queue;
    {
        auto& reg = Registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.entries.find(Key(hwnd));
        if (it == reg.entries.end()) return;
        queue = std::move(it->second.queue);
        reg.entries.erase(it);
    }
    // The handle's timers are removed after the registry lock is released, since KillTimers takes
    // the queue's own mutex.
    queue->KillTimers(hwnd);
}

bool IsWindowHandle(HWND hwnd) { return TargetOfHandle(hwnd) != nullptr; }

MessageTarget* TargetOfHandle(HWND hwnd) {
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.entries.find(Key(hwnd));
    return it == reg.entries.end() ? nullptr : it->second.target;
}

// False for an unknown handle; the message goes to the queue of the thread that registered the
// window, not the caller's.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto queue = QueueOf(hwnd);
    if (!queue) return false;
    queue->Post(MSG{hwnd, message, wParam, lParam});
    return true;
}

// Runs the target synchronously on the calling thread, without the queue; 0 when the handle is
// unknown.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MessageTarget* target = TargetOfHandle(hwnd);
    return target ? target->OnMessage(message, wParam, lParam) : 0;
}

void PostQuitMessage(int exitCode) { MessageQueue::ForThisThread()->PostQuit(exitCode); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, unsigned periodMs) {
    auto queue = QueueOf(hwnd);
    if (!queue) return 0;
    queue->SetTimer(hwnd, id, periodMs);
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    auto queue = QueueOf(hwnd);
    return queue && queue->KillTimer(hwnd, id);
}

LRESULT DispatchMessage(const MSG& msg) {
    if (!msg.hwnd) return 0;
    MessageTarget* target = TargetOfHandle(msg.hwnd);
    return target ? target->OnMessage(msg.message, msg.wParam, msg.lParam) : 0;
}

// Returns the code given to PostQuitMessage once Get yields WM_QUIT.
int RunMessageLoop() {
    auto queue = MessageQueue::ForThisThread();
    MSG msg;
    while (queue->Get(msg)) DispatchMessage(msg);
    return queue->ExitCode();
}

}  // namespace vell
