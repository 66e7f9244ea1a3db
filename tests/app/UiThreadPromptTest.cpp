#include "app/UiThreadPrompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/MessageQueue.h"

using namespace vell;

namespace {

// Stands in for the message box: records where and what it was asked, answers as told.
struct RecordingBox {
    std::thread::id shownOn;
    std::string text, caption;
    MsgBoxType type = MSGBOX_TYPE_OK;
    int shown = 0;
    MsgBoxResult answer = MSGBOX_YES;
    UiThreadPrompt::ShowFunction Function() {
        return [this](const std::string& t, const std::string& c, MsgBoxType k) {
            shownOn = std::this_thread::get_id();
            text = t;
            caption = c;
            type = k;
            ++shown;
            return answer;
        };
    }
};

// Ends the UI thread's loop once the task has its answer.
class QuitOnMessage : public MessageTarget {
public:
    LRESULT OnMessage(UINT, WPARAM, LPARAM) override {
        PostQuitMessage(0);
        return 0;
    }
};

}  // namespace

TEST(UiThreadPrompt, TaskThreadQuestionIsShownByTheUiThreadWhileTheTaskWaits) {
    MessageQueue::ForThisThread()->ClearQuit();
    RecordingBox box;
    UiThreadPrompt prompt(box.Function());
    QuitOnMessage ui;
    HWND uiHandle = RegisterWindowHandle(&ui);

    std::atomic<int> answer{0};
    std::atomic<int> shownWhenAnswered{-1};
    std::thread task([&] {
        answer = prompt.Show("书籍已存在", "提示", MSGBOX_TYPE_YESNO);
        shownWhenAnswered = box.shown;  // the box had been shown before the task went on
        PostMessage(uiHandle, WM_USER + 50, 0, 0);
    });
    RunMessageLoop();
    task.join();

    EXPECT_EQ(answer, MSGBOX_YES);
    EXPECT_EQ(shownWhenAnswered, 1);
    EXPECT_EQ(box.shownOn, std::this_thread::get_id());
    EXPECT_EQ(box.text, "书籍已存在");
    EXPECT_EQ(box.caption, "提示");
    EXPECT_EQ(box.type, MSGBOX_TYPE_YESNO);
    UnregisterWindowHandle(uiHandle);
    MessageQueue::ForThisThread()->ClearQuit();
}

TEST(UiThreadPrompt, SeveralTasksEachGetTheirOwnAnswer) {
    MessageQueue::ForThisThread()->ClearQuit();
    std::atomic<int> shown{0};
    // The answer tells which question it belongs to: "no" for the text "n", else "yes".
    UiThreadPrompt prompt([&](const std::string& text, const std::string&, MsgBoxType) {
        ++shown;
        return text == "n" ? MSGBOX_NO : MSGBOX_YES;
    });
    QuitOnMessage ui;
    HWND uiHandle = RegisterWindowHandle(&ui);
    std::atomic<int> finished{0};
    MsgBoxResult results[4] = {};
    std::vector<std::thread> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.emplace_back([&, i] {
            results[i] = prompt.Show(i % 2 ? "n" : "y", "", MSGBOX_TYPE_YESNO);
            if (++finished == 4) PostMessage(uiHandle, WM_USER + 50, 0, 0);
        });
    RunMessageLoop();
    for (auto& t : tasks) t.join();
    EXPECT_EQ(shown, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i], i % 2 ? MSGBOX_NO : MSGBOX_YES) << i;
    UnregisterWindowHandle(uiHandle);
    MessageQueue::ForThisThread()->ClearQuit();
}

TEST(UiThreadPrompt, UiThreadQuestionIsShownAtOnce) {
    RecordingBox box;
    box.answer = MSGBOX_OK;
    UiThreadPrompt prompt(box.Function());
    EXPECT_EQ(prompt.Show("完成", "提示", MSGBOX_TYPE_OK), MSGBOX_OK);
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.shownOn, std::this_thread::get_id());
}

// A program that stops taking messages must not leave a task waiting for ever.
TEST(UiThreadPrompt, QuestionsLeftWhenThePromptGoesAreAnsweredAsClosed) {
    RecordingBox box;
    auto prompt = std::make_unique<UiThreadPrompt>(box.Function());
    std::promise<MsgBoxResult> answer;
    std::thread task([&] { answer.set_value(prompt->Show("?", "", MSGBOX_TYPE_OKCANCEL)); });
    // Wait until the question is posted, without running the loop that would show it.
    MSG msg;
    auto queue = MessageQueue::ForThisThread();
    while (!queue->Peek(msg)) std::this_thread::yield();
    prompt.reset();
    EXPECT_EQ(answer.get_future().get(), MSGBOX_CANCEL);
    task.join();
    EXPECT_EQ(box.shown, 0);
    DispatchMessage(msg);  // its handle is gone: dropped
}

// The window that shows the boxes goes: the question waiting is answered as closed, and every
// later one at once, on any thread, without a box.
TEST(UiThreadPrompt, AClosedPromptAnswersEveryQuestionAsClosed) {
    RecordingBox box;
    UiThreadPrompt prompt(box.Function());
    std::promise<MsgBoxResult> waiting;
    std::thread task([&] { waiting.set_value(prompt.Show("?", "", MSGBOX_TYPE_YESNO)); });
    MSG msg;
    auto queue = MessageQueue::ForThisThread();
    while (!queue->Peek(msg)) std::this_thread::yield();
    prompt.Close();
    EXPECT_EQ(waiting.get_future().get(), MSGBOX_CANCEL);
    task.join();
    DispatchMessage(msg);  // the question it posted finds nothing to show
    MsgBoxResult later = MSGBOX_OK;
    std::thread([&] { later = prompt.Show("?", "", MSGBOX_TYPE_OK); }).join();
    EXPECT_EQ(later, MSGBOX_CANCEL);
    EXPECT_EQ(prompt.Show("?", "", MSGBOX_TYPE_OK), MSGBOX_CANCEL);
    EXPECT_EQ(box.shown, 0);
    EXPECT_TRUE(prompt.Closed());
}

// The box's own loop may end the window that owns the prompt; the prompt stays until the box
// has returned and its answer is given (the sanitizer build sees a prompt that did not).
TEST(UiThreadPrompt, APromptLetGoWhileItsBoxShowsLivesUntilTheBoxReturns) {
    MessageQueue::ForThisThread()->ClearQuit();
    std::shared_ptr<UiThreadPrompt> prompt;
    prompt = std::make_shared<UiThreadPrompt>([&](const std::string&, const std::string&, MsgBoxType) {
        prompt->Close();
        prompt.reset();  // the window went, and its prompt with it
        return MSGBOX_YES;
    });
    QuitOnMessage ui;
    HWND uiHandle = RegisterWindowHandle(&ui);
    std::weak_ptr<UiThreadPrompt> watch = prompt;
    MsgBoxResult answer = MSGBOX_OK;
    std::thread task([&, p = prompt.get()] {
        answer = p->Show("?", "", MSGBOX_TYPE_YESNO);
        PostMessage(uiHandle, WM_USER + 50, 0, 0);
    });
    RunMessageLoop();
    task.join();
    EXPECT_EQ(answer, MSGBOX_CANCEL);  // closed before the box returned
    EXPECT_TRUE(watch.expired());
    UnregisterWindowHandle(uiHandle);
    MessageQueue::ForThisThread()->ClearQuit();
}
