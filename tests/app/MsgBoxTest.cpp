/*
 * Drives a real message box through ScriptedSteps. Each script first waits for a top window of
 * class VellMsgBox whose caption control shows the expected title. It then checks the buttons and
 * text, takes a screenshot, and closes the box by a click, the Escape key or a quit message. The
 * steps are built before the blocking call (ShowMessageBox, or UiThreadPrompt::Show on another
 * thread), and once that call returns each test expects the returned MsgBoxResult, a finished
 * script and, where checked, a destroyed window. ResetQuit runs on both sides of every test,
 * because two of the tests post a quit message.
 */
#include "app/CMsgBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/UiThreadPrompt.h"
#include "support/app/WindowTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

// Shared fixture: it only brackets each test with ResetQuit, so tests stay independent of one
// another's quit requests.
class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override { ResetQuit(); }
    void TearDown() override { ResetQuit(); }
};

// A step that waits for the box whose caption shows `caption`: the box is titled by it too.
ScriptedSteps::Step WaitForBox(HWND& box, const std::string& caption) {
    // Captures the caller's HWND by reference so that later steps of the same script can use the
    // box it found. The step returns false, and so is retried, until a matching box shows its
    // caption.
    return [&box, caption] {
        box = FindTopWindow(caption);
        // Another top window can carry the same title text, so only a window of the box's own
        // class counts.
        if (box && GetWindowClassName(box) != "VellMsgBox") box = nullptr;
        // A box that exists but has not yet set its caption control is not ready, so the step
        // keeps waiting.
        CControlUI* shown = box ? FindControlIn(box, "caption") : nullptr;
        return shown && shown->GetText() == caption;
    };
}

// Returns the button names in the bar's child order, so a comparison against {"confirm", "cancel"}
// also checks their left-to-right order.
std::vector<std::string> ButtonNames(HWND box) {
    std::vector<std::string> names;
    auto* bar = As<CContainerUI>(FindControlIn(box, "btnBar"));
    for (int i = 0; i < bar->GetCount(); ++i) names.push_back(bar->GetItemAt(i)->GetName());
    return names;
}

}  // namespace

// Table-driven: for every type, each button and the Escape key are pressed once. The result must
// match the button, and Escape gives MSGBOX_CANCEL for all three types.
TEST_F(MsgBoxTest, ShowsTheButtonsOfItsTypeAndAnswersWithWhatClosedIt) {
    struct Case {
        int type;
        std::vector<std::string> buttons;
        std::string press;  // a button's name, or "escape"
        MsgBoxResult expected;
        const char* screenshot;
        // Shared default message; only the long-text case overrides it, to check that wrapped text
        // still reads back unchanged.
        std::string text = "确定要删除这个应用吗？删除后无法恢复。";
    };
    const Case cases[] = {
        {MSGBOX_TYPE_OK, {"confirm"}, "confirm", MSGBOX_OK, "msgbox-ok"},
        {MSGBOX_TYPE_OK,
         {"confirm"},
         "confirm",
         MSGBOX_OK,
         "msgbox-long-text",
         "上传失败：无法连接到服务器。请检查网络连接是否正常，稍后再试；如果问题仍然存在，请与客服联系。"},
        {MSGBOX_TYPE_OK, {"confirm"}, "escape", MSGBOX_CANCEL, nullptr},
        {MSGBOX_TYPE_OKCANCEL, {"confirm", "cancel"}, "confirm", MSGBOX_OK, "msgbox-okcancel"},
        {MSGBOX_TYPE_OKCANCEL, {"confirm", "cancel"}, "cancel", MSGBOX_CANCEL, nullptr},
        {MSGBOX_TYPE_OKCANCEL, {"confirm", "cancel"}, "escape", MSGBOX_CANCEL, nullptr},
        {MSGBOX_TYPE_YESNO, {"yes", "no"}, "yes", MSGBOX_YES, "msgbox-yesno"},
        {MSGBOX_TYPE_YESNO, {"yes", "no"}, "no", MSGBOX_NO, nullptr},
        {MSGBOX_TYPE_YESNO, {"yes", "no"}, "escape", MSGBOX_CANCEL, nullptr},
    };
    for (const auto& c : cases) {
        // The type number and the key pressed label any failure, since all cases run in one test.
        SCOPED_TRACE("type " + std::to_string(c.type) + ", " + c.press);
        HWND box = nullptr;
        // The box title is fixed per case, so WaitForBox finds the box opened by the
        // ShowMessageBox call below.
        ScriptedSteps script({
            WaitForBox(box, "提示"),
            [&] {
                EXPECT_EQ(ButtonNames(box), c.buttons);
                EXPECT_EQ(FindControlIn(box, "msg")->GetText(), c.text);
                if (c.screenshot) Screenshot(box, c.screenshot);
                if (c.press == "escape") {
                    InjectKey(box, SDLK_ESCAPE);
                } else {
                    CControlUI* button = FindControlIn(box, c.press);
                    InjectMouseMove(box, CentreOf(button));  // a person moves there first
                    InjectClick(box, CentreOf(button));
                }
                // Returning true ends this step; the press itself is what makes ShowMessageBox
                // return.
                return true;
            },
        });
        // The call blocks until the script has pressed something, so its result is the answer to
        // that press.
        EXPECT_EQ(ShowMessageBox(c.text, "提示", c.type), c.expected);
        EXPECT_TRUE(script.Finished());
        // The box must already be destroyed when ShowMessageBox returns, not merely hidden.
        EXPECT_FALSE(IsWindow(box));
    }
}

// Positions are taken relative to the bar, so they do not depend on where the box opens. For one
// OK button the range 122..191 is 69 wide and 23 high. Two buttons sit at 76..145 and 168..237, 23
// pixels apart.
TEST_F(MsgBoxTest, ButtonsSitWhereTheirAttributesPutThem) {
    struct Case {
        int type;
        std::vector<RECT> offsets;
    };  // relative to the button bar
    const Case cases[] = {
        {MSGBOX_TYPE_OK, {{122, 2, 191, 25}}},
        {MSGBOX_TYPE_OKCANCEL, {{76, 2, 145, 25}, {168, 2, 237, 25}}},
        {MSGBOX_TYPE_YESNO, {{76, 2, 145, 25}, {168, 2, 237, 25}}},
    };
    for (const auto& c : cases) {
        HWND box = nullptr;
        ScriptedSteps script({WaitForBox(box, "位置"), [&] {
                                  auto* bar = As<CContainerUI>(FindControlIn(box, "btnBar"));
                                  const RECT& origin = bar->GetPos();
                                  for (int i = 0; i < bar->GetCount(); ++i) {
                                      const RECT& rc = bar->GetItemAt(i)->GetPos();
                                      // Both edges are shifted by the bar's origin. For example, a
                                      // bar at left 10 and a button at left 132 give 122.
                                      EXPECT_EQ((RECT{rc.left - origin.left, rc.top - origin.top,
                                                      rc.right - origin.left, rc.bottom - origin.top}),
                                                c.offsets[i])
                                          << "type " << c.type << " button " << i;
                                      // Every button must also end inside the bar, on the right
                                      // and at the bottom.
                                      EXPECT_LE(rc.right, origin.right);
                                      EXPECT_LE(rc.bottom, origin.bottom);
                                  }
                                  Screenshot(box, "msgbox-button-places-" + std::to_string(c.type));
                                  InjectKey(box, SDLK_ESCAPE);
                                  return true;
                              }});
        // Escape closes each box, so the result is not checked here; the previous test already
        // covers what Escape returns.
        ShowMessageBox("文本", "位置", c.type);
        EXPECT_TRUE(script.Finished());
    }
}

// Type 7 matches none of the known types. The test expects an error box first and then, once that
// box is dismissed, a box titled as asked but with an empty button bar, which answers
// MSGBOX_CANCEL.
TEST_F(MsgBoxTest, UnknownTypeShowsTheErrorBoxThenABoxWithoutButtons) {
    HWND error = nullptr, box = nullptr;
    ScriptedSteps script({
        WaitForBox(error, "代码错误"),
        [&] {
            EXPECT_EQ(FindControlIn(error, "msg")->GetText(), "自定义窗口的传入的类型参数有误！");
            EXPECT_EQ(ButtonNames(error), std::vector<std::string>{"confirm"});
            Screenshot(error, "msgbox-type-error");
            InjectClick(error, CentreOf(FindControlIn(error, "confirm")));
            return true;
        },
        WaitForBox(box, "标题"),
        [&] {
            EXPECT_TRUE(ButtonNames(box).empty());
            Screenshot(box, "msgbox-no-buttons");
            InjectKey(box, SDLK_ESCAPE);  // the only way out
            return true;
        },
    });
    // The steps run in order, so the error box must be clicked away before the second box can be
    // found.
    EXPECT_EQ(ShowMessageBox("正文", "标题", 7), MSGBOX_CANCEL);
    EXPECT_TRUE(script.Finished());
}

TEST_F(MsgBoxTest, DoubleClickOnTheCaptionDoesNothing) {
    HWND box = nullptr;
    RECT before{};
    ScriptedSteps script({
        WaitForBox(box, "提示"),
        [&] {
            // The rect is recorded before the click so the next step can show that nothing moved
            // or grew.
            GetWindowRect(box, &before);
            InjectClick(box, POINT{150, 20}, 2);
            return true;
        },
        [&] {
            EXPECT_TRUE(IsWindow(box));
            EXPECT_FALSE(IsZoomed(box));
            RECT after;
            GetWindowRect(box, &after);
            EXPECT_EQ(after, before);
            // Also when the window system reports it as a non-client double click.
            EXPECT_EQ(SendMessage(box, WM_NCLBUTTONDBLCLK, HTCAPTION, 0), 0);
            EXPECT_FALSE(IsZoomed(box));
            Screenshot(box, "msgbox-after-caption-double-click");
            InjectKey(box, SDLK_ESCAPE);
            return true;
        },
    });
    EXPECT_EQ(ShowMessageBox("双击标题栏不会放大窗口", "提示", MSGBOX_TYPE_YESNO), MSGBOX_CANCEL);
    EXPECT_TRUE(script.Finished());
}

// Ends the UI thread's loop when the task reports back.
class QuitTarget : public MessageTarget {
public:
    // Any message posted to this target ends RunMessageLoop; the number WM_USER + 50 used below is
    // not examined.
    LRESULT OnMessage(UINT, WPARAM, LPARAM) override {
        PostQuitMessage(0);
        return 0;
    }
};

// A worker thread calls prompt.Show and blocks there, while the main thread runs RunMessageLoop,
// in which the box appears. The box's step first checks that the worker has not gone on. The
// worker posts to the quit target only after it has its answer, which ends the loop.
TEST_F(MsgBoxTest, BoxAskedForByATaskIsShownByTheUiThreadWhileTheTaskWaits) {
    UiThreadPrompt prompt;
    QuitTarget quit;
    // The handle lets the worker thread post to QuitTarget; it is released at the end of the test.
    HWND quitHandle = RegisterWindowHandle(&quit);
    // Both values are written by the worker and read on the main thread, hence atomics.
    std::atomic<bool> answered{false};
    std::atomic<int> answer{0};
    std::thread task([&] {
        answer = prompt.Show("封面图片无法读取，是否继续？", "提示", MSGBOX_TYPE_YESNO);
        answered = true;
        // This is posted after answered is set, so the loop cannot end before the worker has
        // finished with the prompt.
        PostMessage(quitHandle, WM_USER + 50, 0, 0);
    });
    HWND box = nullptr;
    ScriptedSteps script({
        WaitForBox(box, "提示"),
        [&] {
            EXPECT_FALSE(answered) << "the task went on before the box was answered";
            Screenshot(box, "msgbox-asked-by-task");
            InjectClick(box, CentreOf(FindControlIn(box, "yes")));
            return true;
        },
    });
    // This returns once QuitTarget sees the worker's message, so the join below does not wait on a
    // blocked worker.
    RunMessageLoop();
    task.join();
    EXPECT_TRUE(script.Finished());
    // "yes" was clicked on the UI thread, and the worker received MSGBOX_YES.
    EXPECT_EQ(answer, MSGBOX_YES);
    UnregisterWindowHandle(quitHandle);
}

// The program is ending: the box's loop stops at once, and the box goes with it.
TEST_F(MsgBoxTest, QuitRequestEndsTheBoxAsClosed) {
    HWND box = nullptr;
    // The quit is posted from inside the box's own loop; the test expects that loop to end with
    // MSGBOX_CANCEL and the box destroyed.
    ScriptedSteps script({WaitForBox(box, "退出"), [&] {
                              Screenshot(box, "msgbox-quit");
                              PostQuitMessage(0);
                              return true;
                          }});
    EXPECT_EQ(ShowMessageBox("程序正在退出", "退出", MSGBOX_TYPE_YESNO), MSGBOX_CANCEL);
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(IsWindow(box));
}
