/*
 * Tests a TaskThread whose subclass Run executes on its own thread after Start, posting messages
 * to a window handle registered on the test thread. RunMessageLoop there dispatches them to a
 * MessageTarget until the completion handler posts quit. Quit flags are cleared around each loop
 * so a quit left over from one loop cannot end the next at once. Deleting a task joins its thread,
 * and the message numbers are checked against their names.
 */
#include "app/TaskThread.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/MessageNumbers.h"
#include "platform/MessageQueue.h"
#include "platform/Random.h"

using namespace vell;
using namespace std::chrono_literals;

namespace {

// A transfer-like task: progress messages, then one completion message.
class CountingTask : public TaskThread {
public:
    CountingTask(HWND notify, int steps) : notify_(notify), steps_(steps) {}
    // Joined here, not only in the base, because by the time the base destructor runs the derived
    // members that Run reads are already destroyed.
    ~CountingTask() override { Join(); }
    int randomValue = -1;

protected:
    void Run() override {
        randomValue = ThreadRand();
        // Progress is numbered 1 to steps_ in wParam; completion is the last post, so it follows
        // all of them on the queue.
        for (int i = 1; i <= steps_; ++i) PostMessage(notify_, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(i), 0);
        // lParam carries the task itself, so the window can tell which task finished.
        PostMessage(notify_, WM_UPLOAD_DONE, 0, reinterpret_cast<LPARAM>(this));
    }

private:
    HWND notify_;
    int steps_;
};

class Window : public MessageTarget {
public:
    std::vector<UINT> order;
    std::vector<WPARAM> progress;
    CountingTask* finished = nullptr;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        order.push_back(message);
        if (message == WM_TRANSFER_PROGRESS) progress.push_back(wParam);
        if (message == WM_UPLOAD_DONE) {
            finished = reinterpret_cast<CountingTask*>(lParam);
            // Ends RunMessageLoop once completion arrives.
            PostQuitMessage(0);
        }
        return 0;
    }
};

}  // namespace

TEST(TaskThread, ProgressArrivesBeforeCompletion) {
    MessageQueue::ForThisThread()->ClearQuit();
    Window w;
    HWND h = RegisterWindowHandle(&w);
    auto* task = new CountingTask(h, 100);
    ASSERT_EQ(task->Start(), 0);
    RunMessageLoop();
    ASSERT_EQ(w.finished, task);
    ASSERT_EQ(w.progress.size(), 100u);
    // Progress arrives in posting order: the i-th message carries i + 1.
    for (std::size_t i = 0; i < w.progress.size(); ++i) EXPECT_EQ(w.progress[i], i + 1);
    EXPECT_EQ(w.order.back(), static_cast<UINT>(WM_UPLOAD_DONE));
    EXPECT_GE(task->randomValue, 0);
    // ThreadRand, called on the task thread, stays within 0 to kThreadRandMax.
    EXPECT_LE(task->randomValue, kThreadRandMax);
    delete task;  // joins a thread that has returned or is returning
    UnregisterWindowHandle(h);
    MessageQueue::ForThisThread()->ClearQuit();
}

// Also deletes the task at once, before its thread may have reached Run().
TEST(TaskThread, StartsOnlyOnce) {
    Window w;
    HWND h = RegisterWindowHandle(&w);
    CountingTask task(h, 0);
    EXPECT_EQ(task.Start(), 0);
    // A second Start is refused with -1; the stack object's destructor joins the one thread.
    EXPECT_EQ(task.Start(), -1);
    UnregisterWindowHandle(h);  // its messages are dropped
}

TEST(TaskThread, DeletingAFinishedTaskDoesNotWait) {
    Window w;
    HWND h = RegisterWindowHandle(&w);
    auto* task = new CountingTask(h, 0);
    MessageQueue::ForThisThread()->ClearQuit();
    ASSERT_EQ(task->Start(), 0);
    // Its completion is the last thing Run does: after it the thread only returns.
    RunMessageLoop();
    MessageQueue::ForThisThread()->ClearQuit();
    ASSERT_EQ(w.finished, task);
    auto before = std::chrono::steady_clock::now();
    delete task;
    // The completion post is Run's last step, so by now the thread is at most returning and the
    // join is quick.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    UnregisterWindowHandle(h);
}

TEST(TaskThread, NeverStartedTaskDeletesCleanly) {
    CountingTask task(nullptr, 0);
    // A task that never started must destroy without waiting on a thread that was never made.
    EXPECT_FALSE(task.WasStarted());
}

TEST(MessageNumbers, MatchTheProgramTable) {
    struct Case { UINT number; const char* name; };
    const Case cases[] = {
        {1124, "WM_DOWNLOAD_DONE"}, {1125, "WM_UPLOAD_DONE"},   {1126, "WM_TRANSFER_PROGRESS"},
        {1127, "WM_APPLIST_DONE"},  {1128, "WM_APPLIST_ITEM"},  {1129, "WM_REGISTER_DONE"},
        {1130, "WM_LOGIN_DONE"},    {1131, "WM_DELETE_DONE"},   {1132, "WM_LOCK_DONE"},
        {1133, "WM_UPDATE_CHECKED"}, {1134, "WM_BOOKINFO_DONE"}, {1137, "WM_PICTURE_DONE"},
        {1138, "WM_UPLOAD_RETRY"},  {1140, "WM_ACCOUNT_DONE"},  {1141, "WM_CHILD_CLOSED"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ProgramMessageName(c.number), c.name);
    // Numbers in the gaps of the table have no name and give nullptr.
    for (UINT unused : {1135u, 1136u, 1139u, 1142u}) EXPECT_EQ(ProgramMessageName(unused), nullptr);
}
