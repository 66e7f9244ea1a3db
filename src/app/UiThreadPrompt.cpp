#include "UiThreadPrompt.h"

#include <algorithm>
#include <condition_variable>

#include "CMsgBox.h"

namespace vell {

namespace {
// Only this object's own handle receives it, so it needs no place among the program's numbers.
constexpr UINT kQuestionMessage = WM_USER + 1;
}  // namespace

struct UiThreadPrompt::Question {
    std::string text;
    std::string caption;
    MsgBoxType type = MSGBOX_TYPE_OK;
    bool taken = false;  // guarded by the prompt's mutex
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    MsgBoxResult result = MSGBOX_CANCEL;
};

UiThreadPrompt::UiThreadPrompt(ShowFunction show) : show_(std::move(show)) {
    if (!show_)
        show_ = [](const std::string& text, const std::string& caption, MsgBoxType type) {
            return ShowMessageBox(text, caption, type, nullptr);
        };
    uiThread_ = std::this_thread::get_id();
    handle_ = RegisterWindowHandle(this);
}

UiThreadPrompt::~UiThreadPrompt() {
    UnregisterWindowHandle(handle_);
    Close();
}

void UiThreadPrompt::Close() {
    std::vector<std::shared_ptr<Question>> left;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        left.swap(waiting_);
    }
    for (auto& q : left) Answer(q, MSGBOX_CANCEL);
}

bool UiThreadPrompt::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void UiThreadPrompt::Answer(const std::shared_ptr<Question>& question, MsgBoxResult result) {
    {
        std::lock_guard lock(question->mutex);
        if (question->done) return;
        question->done = true;
        question->result = result;
    }
    question->answered.notify_all();
}

MsgBoxResult UiThreadPrompt::Show(const std::string& text, const std::string& caption, MsgBoxType type) {
    if (Closed()) return MSGBOX_CANCEL;
    if (std::this_thread::get_id() == uiThread_) {
        auto keep = weak_from_this().lock();
        return show_(text, caption, type);
    }

    auto question = std::make_shared<Question>();
    question->text = text;
    question->caption = caption;
    question->type = type;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return MSGBOX_CANCEL;
        waiting_.push_back(question);
    }
    // One message per question; the UI thread takes the oldest question not yet taken.
    if (!PostMessage(handle_, kQuestionMessage, 0, 0)) {
        std::lock_guard lock(mutex_);
        std::erase(waiting_, question);
        return MSGBOX_CANCEL;
    }
    std::unique_lock lock(question->mutex);
    question->answered.wait(lock, [&] { return question->done; });
    return question->result;
}

LRESULT UiThreadPrompt::OnMessage(UINT message, WPARAM, LPARAM) {
    if (message != kQuestionMessage) return 0;
    // The window that owns this prompt may go while the box runs its loop; this keeps the
    // prompt itself until the box has returned.
    auto keep = weak_from_this().lock();
    std::shared_ptr<Question> question;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return 0;
        auto it = std::find_if(waiting_.begin(), waiting_.end(), [](const auto& q) { return !q->taken; });
        if (it == waiting_.end()) return 0;
        question = *it;
        question->taken = true;
    }
    // The box runs its own modal loop here, so further questions and other messages keep flowing.
    MsgBoxResult result = show_(question->text, question->caption, question->type);
    {
        std::lock_guard lock(mutex_);
        std::erase(waiting_, question);
    }
    Answer(question, result);
    return 0;
}

}  // namespace vell
