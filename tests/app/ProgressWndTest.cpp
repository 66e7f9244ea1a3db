/*
 * Tests CProgressWnd. Its animation steps through twelve frame images on each WM_TIMER, and its
 * controls are placed from the window size. In the ShowProgress modal path, a task posts
 * WM_LOCK_DONE carrying the progress window's pointer to an owner, and the owner calls Close.
 * QuickTask posts that completion from a TaskThread, and Owner catches it, runs an optional hook
 * and closes the window. Windows made directly with Create are freed by DestroyWindow, which also
 * deletes the object. The windows shown by ShowProgress are closed through Owner.
 */
#include "app/CProgressWnd.h"

#include <gtest/gtest.h>

#include "app/MessageNumbers.h"
#include "app/TaskThread.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/TempDir.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

// The fixture only brackets each test with ResetQuit.
class ProgressWndTest : public ::testing::Test {
protected:
    void SetUp() override { ResetQuit(); }
    void TearDown() override { ResetQuit(); }
};

// A task that is done at once: it posts its completion with the progress window it was given.
class QuickTask : public TaskThread {
public:
    // Holds the owner and the progress pointer only to post them; it owns neither.
    QuickTask(HWND owner, CProgressWnd* progress) : owner_(owner), progress_(progress) {}
    // Joins in the destructor so that the thread never outlives the test's owner window.
    ~QuickTask() override { Join(); }
    using TaskThread::Join;

protected:
    // Posts the completion once and returns; the progress pointer travels in lParam for the owner
    // to cast back.
    void Run() override { PostMessage(owner_, WM_LOCK_DONE, 0, reinterpret_cast<LPARAM>(progress_)); }

private:
    HWND owner_;
    CProgressWnd* progress_;
};

}  // namespace

// The frame counter starts at 1, and each tick moves it one frame around the cycle of 12. After 13
// ticks it has made 14 − 12 = 2, and the image is back at the first frame.
TEST_F(ProgressWndTest, TwelveTicksBringTheAnimationBackToItsFirstFrame) {
    auto* progress = new CProgressWnd;
    ASSERT_NE(progress->Create(nullptr, "ProgressWnd", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 230, 160), nullptr);
    HWND hwnd = *progress;
    progress->SetProgressText("正在处理，请稍后...");
    CControlUI* frame = FindControlIn(hwnd, "progress");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetBkImage(), "progress/1.png");
    for (int tick = 1; tick <= 13; ++tick) {
        // Every timer message animates, whatever its identifier.
        SendMessage(hwnd, WM_TIMER, tick == 5 ? 42 : 1, 0);
        // Example: at tick 13, (13 − 1) % 12 + 1 = 1, so the image is progress/1.png again.
        EXPECT_EQ(frame->GetBkImage(), "progress/" + std::to_string((tick - 1) % 12 + 1) + ".png") << "tick " << tick;
    }
    EXPECT_EQ(progress->FrameCounter(), 2);
    Screenshot(hwnd, "progress-after-13-ticks");
    DestroyWindow(hwnd);  // deletes the object
}

// The 32×32 frame is centred across the width and starts at one fifth of the height. The label
// spans the full width, starts 28 below the frame and is 40 high. For 230×160: left (230 − 32) / 2
// = 99, top 160 / 5 = 32, label 64 + 28 = 92 to 132. For 50×50: 9, 10 and 70 to 110.
TEST_F(ProgressWndTest, ControlsArePlacedForTheWindowSize) {
    struct Case {
        int w, h;
        RECT frame, label;
    };
    const Case cases[] = {
        {230, 160, {99, 32, 131, 64}, {0, 92, 230, 132}},
        {180, 120, {74, 24, 106, 56}, {0, 84, 180, 124}},
        {50, 50, {9, 10, 41, 42}, {0, 70, 50, 110}},
    };
    for (const auto& c : cases) {
        auto* progress = new CProgressWnd;
        progress->Create(nullptr, "ProgressWnd", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, c.w, c.h);
        progress->SetProgressText("正在获取数据，请稍后...");
        HWND hwnd = *progress;
        EXPECT_EQ(FindControlIn(hwnd, "progress")->GetPos(), c.frame) << c.w << "x" << c.h;
        EXPECT_EQ(FindControlIn(hwnd, "labelText")->GetPos(), c.label) << c.w << "x" << c.h;
        EXPECT_EQ(FindControlIn(hwnd, "labelText")->GetText(), "正在获取数据，请稍后...");
        Screenshot(hwnd, "progress-" + std::to_string(c.w) + "x" + std::to_string(c.h));
        DestroyWindow(hwnd);
    }
}

// The owner of the tests below: catches the completion message and closes the progress window,
// as the program's windows do.
struct Owner {
    // Holds the skin file for the window created below.
    TempDir dir;
    SkinnedTestWindow* window = nullptr;
    // Counts WM_LOCK_DONE messages, so a test can show that exactly one completion arrived.
    int completions = 0;
    // Runs before Close while the progress window still exists, so a test can read its rect, frame
    // count or a screenshot.
    std::function<void(CProgressWnd*)> beforeClose;
    Owner() {
        WriteFile(dir / "test_wnd.xml", TestWindowSkin(""));
        window = new SkinnedTestWindow(dir.path());
        window->Create(nullptr, "VellTest", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 100, 100, 600, 400);
        // Returns false for every other message, leaving them to the window's normal handling.
        window->onMessage = [this](UINT msg, WPARAM, LPARAM lParam) {
            if (msg != WM_LOCK_DONE) return false;
            ++completions;
            auto* progress = reinterpret_cast<CProgressWnd*>(lParam);
            if (beforeClose) beforeClose(progress);
            progress->Close();
            return true;
        };
    }
    // Destroys the owner window before deleting the object that wraps it.
    ~Owner() {
        DestroyWindow(*window);
        delete window;
    }
};

// The task is joined before ShowProgress starts, so the completion is already queued. The test
// expects the modal loop to still pick it up, close the window and return. A frame count of 1 at
// close means no timer tick came first.
TEST_F(ProgressWndTest, TaskThatFinishedBeforeTheModalLoopStillClosesIt) {
    Owner owner;
    auto* progress = new CProgressWnd;
    HWND shown = nullptr;
    int frameAtClose = 0;
    owner.beforeClose = [&](CProgressWnd* p) {
        shown = *p;
        frameAtClose = p->FrameCounter();
        Screenshot(shown, "progress-task-finished-early");
    };
    QuickTask task(*owner.window, progress);
    ASSERT_EQ(task.Start(), 0);
    // The completion is posted before the modal loop exists.
    task.Join();
    ShowProgress(progress, *owner.window, *owner.window, "正在加密，请稍后...", 230, 160);
    EXPECT_EQ(owner.completions, 1);
    EXPECT_NE(shown, nullptr);
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_EQ(frameAtClose, 1);  // closed before the first frame change
}

// The test expects the window to be centred on its reference by halving both sizes. For example, a
// reference 600 wide at left 100, with w = 180, gives left 100 + 300 − 90 = 310. The rect is read
// inside beforeClose, while the window still exists.
TEST_F(ProgressWndTest, ProgressWindowIsCentredOverItsReferenceAndAnimates) {
    struct Case {
        const char* text;
        int w, h;
        const char* screenshot;
    };
    const Case cases[] = {
        {"正在登陆，请稍后...", 180, 120, "progress-login"},
        {"正在注册，请稍后...", 230, 160, "progress-register"},
        {"正在获取数据，请稍后...", 180, 120, "progress-account"},
    };
    for (const auto& c : cases) {
        Owner owner;
        auto* progress = new CProgressWnd;
        RECT placed{};
        owner.beforeClose = [&](CProgressWnd* p) {
            GetWindowRect(*p, &placed);
            EXPECT_GT(p->FrameCounter(), 2) << "the animation timer runs";
            Screenshot(*p, c.screenshot);
        };
        // The completion arrives after a few frames, as from a real task. The frames are
        // counted rather than the time, which a loaded machine stretches.
        HWND ownerHandle = *owner.window;
        // The step waits until more than three frames have passed, so beforeClose can expect a
        // running timer (a count above 2) when the completion arrives.
        ScriptedSteps script({[&] {
            if (progress->FrameCounter() <= 3) return false;
            return PostMessage(ownerHandle, WM_LOCK_DONE, 0, reinterpret_cast<LPARAM>(progress));
        }});
        ShowProgress(progress, ownerHandle, ownerHandle, c.text, c.w, c.h);
        EXPECT_TRUE(script.Finished());
        RECT ref;
        GetWindowRect(ownerHandle, &ref);
        EXPECT_EQ(placed,
                  (RECT{ref.left + ref.Width() / 2 - c.w / 2, ref.top + ref.Height() / 2 - c.h / 2,
                        ref.left + ref.Width() / 2 - c.w / 2 + c.w, ref.top + ref.Height() / 2 - c.h / 2 + c.h}))
            << c.text;
    }
}
