// The program's modal windows (message box, progress window, its own file dialog) as the window
// manager sees them: titled by what they say, dialogs of their owner kept out of the taskbar,
// modal while they run, with the keyboard; and what the window manager's close does to each.
// The window manager's requests are read from what the window system recorded; under a real
// one tests/e2e/window-manager.sh checks them.
#include <gtest/gtest.h>

#include <functional>

#include "app/CMsgBox.h"
#include "app/CProgressWnd.h"
#include "app/FileDialogWnd.h"
#include "platform/MessageQueue.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/TempDir.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/InputInjection.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

// Sent to the owner: close the progress window in lParam, as a task's completion does.
constexpr UINT kCloseProgress = WM_USER + 77;

class DialogWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetQuit();
        WriteFile(dir / "test_wnd.xml", TestWindowSkin(""));
        owner = new SkinnedTestWindow(dir.path());
        ASSERT_NE(owner->Create(nullptr, "Quillora", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 100, 100, 600, 400), nullptr);
        owner->onMessage = [](UINT msg, WPARAM, LPARAM lParam) {
            if (msg != kCloseProgress) return false;
            reinterpret_cast<CProgressWnd*>(lParam)->Close();
            return true;
        };
    }
    void TearDown() override {
        DestroyWindow(*owner);
        delete owner;
        ResetQuit();
    }

    // A step that waits for the window of this class and title, the newest shown.
    static ScriptedSteps::Step WaitFor(HWND& found, const std::string& windowClass, const std::string& title) {
        return [&found, windowClass, title] {
            found = FindTopWindow(title);
            return found && GetWindowClassName(found) == windowClass;
        };
    }

    TempDir dir;
    SkinnedTestWindow* owner = nullptr;
};

std::string Describe(const WindowManagerHints& h) {
    return std::string(h.dialog ? "dialog" : "normal") + (h.modal ? " modal" : "") +
           (h.skipTaskbar ? " skip-taskbar" : " in-taskbar");
}

}  // namespace

TEST_F(DialogWindowsTest, EachIsAModalDialogOfItsOwnerTitledByWhatItSays) {
    struct Case {
        const char* windowClass;
        std::string title;
        bool owned;
        // Shows the window modally and returns when it is gone; `close` is how the step ends it.
        std::function<void(HWND owner)> show;
        std::function<void(HWND window)> close;
    };
    HWND progressOwner = *owner;
    CProgressWnd* progress = nullptr;
    auto escape = [](HWND window) { InjectKey(window, SDLK_ESCAPE); };
    const Case cases[] = {
        {"VellMsgBox", "错误信息", true,
         [](HWND o) { EXPECT_EQ(ShowMessageBox("保存失败！", "错误信息", MSGBOX_TYPE_OK, o), MSGBOX_CANCEL); }, escape},
        // Without an owner (start-up, a task) it is still a modal dialog, and the only way to
        // find it in the taskbar.
        {"VellMsgBox", "提示信息", false,
         [](HWND) { EXPECT_EQ(ShowMessageBox("确定注销吗？", "提示信息", MSGBOX_TYPE_YESNO), MSGBOX_CANCEL); }, escape},
        {"CProgressWnd", "正在注册，请稍后...", true,
         [&](HWND o) {
             progress = new CProgressWnd;
             ShowProgress(progress, o, o, "正在注册，请稍后...", 230, 160);
         },
         [&](HWND) { PostMessage(progressOwner, kCloseProgress, 0, reinterpret_cast<LPARAM>(progress)); }},
        {"VellFileDialog", "选择电子书", true,
         [&](HWND o) {
             FileDialogRequest request;
             request.title = "选择电子书";
             request.folder = dir.path();
             request.owner = o;
             EXPECT_TRUE(FileDialogWnd::Run(request).empty());
         },
         escape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowClass + (" " + c.title));
        HWND window = nullptr;
        WindowManagerHints hints;
        ScriptedSteps script({WaitFor(window, c.windowClass, c.title), [&] {
                                  hints = GetWindowManagerHints(window);
                                  EXPECT_EQ(GetWindowText(window), c.title);
                                  EXPECT_EQ(GetFocusWindow(), window) << "the keyboard is not in the window";
                                  EXPECT_EQ(IsWindowEnabled(*owner), !c.owned);
                                  c.close(window);
                                  return true;
                              }});
        c.show(*owner);
        EXPECT_TRUE(script.Finished());
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(hints.owner, c.owned ? static_cast<HWND>(*owner) : nullptr);
        EXPECT_EQ(Describe(hints), c.owned ? "dialog modal skip-taskbar" : "dialog modal in-taskbar");
        EXPECT_TRUE(IsWindowEnabled(*owner));
        EXPECT_EQ(GetFocusWindow(), static_cast<HWND>(*owner)) << "the keyboard did not come back";
    }
}

// The window manager's close (its close button, Alt+F4) answers a message box as Escape does and
// never ends the program; the progress window waits for its task whatever the window manager
// says; the file dialog is cancelled.
TEST_F(DialogWindowsTest, TheWindowManagersCloseActsAsEachWindowsOwnWayOut) {
    struct Case {
        const char* windowClass;
        std::string title;
        std::function<void()> show;  // returns when the window is gone
    };
    CProgressWnd* progress = nullptr;
    const Case cases[] = {
        {"VellMsgBox", "提示信息",
         [&] { EXPECT_EQ(ShowMessageBox("是否删除该应用？", "提示信息", MSGBOX_TYPE_YESNO, *owner), MSGBOX_CANCEL); }},
        {"VellMsgBox", "错误信息",
         [&] { EXPECT_EQ(ShowMessageBox("删除失败！", "错误信息", MSGBOX_TYPE_OK, *owner), MSGBOX_CANCEL); }},
        {"CProgressWnd", "正在加密，请稍后...",
         [&] {
             progress = new CProgressWnd;
             ShowProgress(progress, *owner, *owner, "正在加密，请稍后...", 230, 160);
         }},
        {"VellFileDialog", "选择封面图片",
         [&] {
             FileDialogRequest request;
             request.title = "选择封面图片";
             request.folder = dir.path();
             request.owner = *owner;
             EXPECT_TRUE(FileDialogWnd::Run(request).empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowClass + (" " + c.title));
        const bool isProgress = std::string(c.windowClass) == "CProgressWnd";
        HWND window = nullptr;
        std::vector<ScriptedSteps::Step> steps{WaitFor(window, c.windowClass, c.title), [&] {
                                                   InputInjection::WindowEvent(window, SDL_WINDOWEVENT_CLOSE);
                                                   return true;
                                               }};
        if (isProgress) {
            // Still there after the close was dealt with; then its task ends.
            steps.push_back([&] {
                EXPECT_TRUE(IsWindow(window));
                PostMessage(*owner, kCloseProgress, 0, reinterpret_cast<LPARAM>(progress));
                return true;
            });
        }
        ScriptedSteps script(std::move(steps));
        c.show();
        EXPECT_TRUE(script.Finished());
        EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(MessageQueue::ForThisThread()->QuitRequested()) << "the close ended the program";
        ResetQuit();
    }
}

// While a question is up, the window manager may give its owner the keyboard or let a click
// raise it; the question stays the one that answers, and Escape sent to the owner's window
// still answers it.
TEST_F(DialogWindowsTest, AQuestionKeepsTheKeyboardAgainstItsOwner) {
    HWND box = nullptr;
    ScriptedSteps script({WaitFor(box, "VellMsgBox", "提示信息"),
                          [&] {
                              InputInjection::WindowEvent(*owner, SDL_WINDOWEVENT_FOCUS_GAINED);
                              InjectClick(*owner, POINT{10, 390});
                              return true;
                          },
                          [&] {
                              EXPECT_TRUE(IsWindow(box));
                              EXPECT_EQ(GetFocusWindow(), box);
                              InjectKey(*owner, SDLK_ESCAPE);
                              return true;
                          }});
    EXPECT_EQ(ShowMessageBox("确定注销吗？", "提示信息", MSGBOX_TYPE_YESNO, *owner), MSGBOX_CANCEL);
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(IsWindow(box));
}

// The window manager's close of a window of the program's kind: one that stays beside its owner
// without holding it (the merchant window beside the main window) closes by itself; any other
// (the main window, or a login window held modal over it) still ends the program.
TEST_F(DialogWindowsTest, TheWindowManagersCloseClosesAWindowBesideItsOwnerAndOtherwiseEndsTheProgram) {
    struct Case {
        const char* what;
        bool owned;
        bool modal;
        bool closes;  // else the program ends and the window stays
    };
    const Case cases[] = {
        {"beside its owner", true, false, true},
        {"alone", false, false, false},
        {"modal over its owner", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool destroyed = false;
        auto* window = new SkinnedTestWindow(dir.path(), true);
        window->destroyedFlag = &destroyed;
        HWND hwnd = window->Create(c.owned ? static_cast<HWND>(*owner) : nullptr, "窗口", WS_OVERLAPPEDWINDOW, 0, 150,
                                   150, 300, 200);
        ASSERT_NE(hwnd, nullptr);
        if (c.modal) {
            ScriptedSteps script({[&] {
                InputInjection::WindowEvent(hwnd, SDL_WINDOWEVENT_CLOSE);
                return true;
            }});
            EXPECT_EQ(window->ShowModal(), static_cast<UINT>(-1));
            EXPECT_TRUE(script.Finished());
        } else {
            window->ShowWindow(true, true);
            InputInjection::WindowEvent(hwnd, SDL_WINDOWEVENT_CLOSE);
            CPaintManagerUI::ProcessPendingMessages();
        }
        EXPECT_EQ(destroyed, c.closes);
        EXPECT_EQ(MessageQueue::ForThisThread()->QuitRequested(), !c.closes);
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        EXPECT_TRUE(destroyed);
        ResetQuit();
    }
}
