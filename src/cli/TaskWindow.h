#pragma once
// The command line's stand-in for a window: a handle on the main thread that receives a
// task's messages while the message loop runs until the task's completion message.
#include <functional>

#include "platform/MessageQueue.h"
#include "platform/WinTypes.h"

namespace vell::cli {

class TaskWindow : public MessageTarget {
public:
    using Handler = std::function<void(const MSG&)>;
    TaskWindow();
    ~TaskWindow() override;
    TaskWindow(const TaskWindow&) = delete;
    TaskWindow& operator=(const TaskWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Dispatches this thread's messages, handing each of this window's to the handler, until
    // the completion message has been handled. Every task posts one, whatever happens.
    MSG RunUntil(UINT doneMessage, const Handler& handler = {});
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND hwnd_;
    Handler handler_;
    UINT done_ = 0;
    bool finished_ = false;
    MSG last_{};
};

}  // namespace vell::cli
