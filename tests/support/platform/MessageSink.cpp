/*
 * Registers itself as a message target to get a window handle, and records in OnMessage each
 * message dispatched to that handle. Drain and WaitFor pump this thread's queue with Peek and
 * DispatchMessage.
 */
#include "support/platform/MessageSink.h"

#include <chrono>
#include <thread>

namespace vell::test {

MessageSink::MessageSink() : hwnd_(RegisterWindowHandle(this)) {}
MessageSink::~MessageSink() {
    UnregisterWindowHandle(hwnd_);
    Drain();
}

LRESULT MessageSink::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    messages_.push_back({hwnd_, message, wParam, lParam});
    return 0;
}

void MessageSink::Drain() {
    auto queue = MessageQueue::ForThisThread();
    MSG msg;
    while (queue->Peek(msg)) DispatchMessage(msg);
}

// Every queued message is dispatched, including those for other handles. It returns at the first
// match for this handle, leaving later ones queued, and sleeps 5 ms whenever the queue is empty.
bool MessageSink::WaitFor(UINT message, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto queue = MessageQueue::ForThisThread();
    while (std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (queue->Peek(msg)) {
            DispatchMessage(msg);
            if (msg.hwnd == hwnd_ && msg.message == message) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<MSG> MessageSink::Of(UINT message) const {
    std::vector<MSG> out;
    for (const auto& m : messages_)
        if (m.message == message) out.push_back(m);
    return out;
}

}  // namespace vell::test
