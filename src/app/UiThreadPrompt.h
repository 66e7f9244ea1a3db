#pragma once
// The windowed program's message prompt: a box asked for on any thread is shown by the UI
// thread, and the asking thread waits for the answer. Made on the UI thread. A window that goes
// closes its prompt first: every question still waiting is answered as a closed box, and later
// ones get that answer at once. Made with std::make_shared, it stays alive while one of its
// boxes is on the screen, even when its last other owner lets it go meanwhile.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MessagePrompt.h"
#include "platform/MessageQueue.h"

namespace vell {

class UiThreadPrompt final : public MessagePrompt,
                             public std::enable_shared_from_this<UiThreadPrompt>,
                             private MessageTarget {
public:
    using ShowFunction = std::function<MsgBoxResult(const std::string& text, const std::string& caption, MsgBoxType type)>;

    // Boxes are shown with `show`; by default the program's message box without a parent.
    explicit UiThreadPrompt(ShowFunction show = {});
    // Questions still waiting are answered as closed boxes (6), so no task waits for ever.
    ~UiThreadPrompt() override;
    UiThreadPrompt(const UiThreadPrompt&) = delete;
    UiThreadPrompt& operator=(const UiThreadPrompt&) = delete;

    // On the UI thread the box is shown at once; on any other thread the question is posted to
    // the UI thread and this call waits until the box there is answered. When the UI thread no
    // longer takes messages the answer is 6, as for a box that was closed.
    MsgBoxResult Show(const std::string& text, const std::string& caption, MsgBoxType type) override;

    // Answers every waiting question as closed (6) and every later one at once, without a box;
    // the show function is not called again. For the UI thread, when the window that shows
    // the boxes goes.
    void Close();
    bool Closed() const;

private:
    struct Question;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void Answer(const std::shared_ptr<Question>& question, MsgBoxResult result);

    ShowFunction show_;
    std::thread::id uiThread_;
    HWND handle_ = nullptr;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::shared_ptr<Question>> waiting_;  // asked and not yet answered
};

}  // namespace vell
