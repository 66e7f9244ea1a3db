#pragma once
// A window handle on the test's thread that keeps every message posted to it.
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/WinTypes.h"

namespace vell::test {

class MessageSink : public MessageTarget {
public:
    MessageSink();
    ~MessageSink() override;
    HWND hwnd() const { return hwnd_; }
    // Dispatches what is queued now.
    void Drain();
    // Dispatches until a message of this number arrives or the time is up; true when it came.
    bool WaitFor(UINT message, int timeoutMs = 20000);
    const std::vector<MSG>& messages() const { return messages_; }
    std::vector<MSG> Of(UINT message) const;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND hwnd_;
    std::vector<MSG> messages_;
};

}  // namespace vell::test
