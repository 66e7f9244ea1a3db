/*
 * Tests AutomationPlayer by parsing scripts with AutomationScript::Parse and playing them in the
 * program's own message loop against PlayerWindow instances built from kSkin. The fixture opens
 * windows, keeps them in `windows` and destroys them in TearDown. Play starts the player with a
 * completion callback that posts a quit, runs CPaintManagerUI::MessageLoop, then calls
 * ProgramEnded so that a script still running when the loop stops is decided. A Deadline timer
 * guards each loop. The checks afterwards read Succeeded/Message, the windows' notes and dropped
 * lists, the queued file-dialog answers and written screenshots.
 */
#include "app/AutomationPlayer.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include "app/CMsgBox.h"
#include "app/FileDialogAnswers.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/TempDir.h"
#include "toolkit/CControlUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

// Buttons that act as a program's would: "btn" writes to the status line, "ask" asks a question
// in a modal message box, "quit" and "closebtn" end the program. Dropped files are counted.
const char* const kSkin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="360,400" caption="0,0,0,30">
  <Font id="0" name="WenQuanYi Micro Hei" size="13" default="true"/>
  <VerticalLayout bkcolor="#FFFFFFFF">
    <HorizontalLayout height="30" bkcolor="#FFE8ECF2">
      <Label name="title" text="{b}自动化{/b}"/>
      <Button name="closebtn" width="30" text="X"/>
    </HorizontalLayout>
    <Edit name="username" height="28" text="old"/>
    <HorizontalLayout height="30">
      <Button name="btn" text="按钮" normalimage="file='img\btn.png' source='0,0,10,10'"/>
      <Button name="ask" text="询问"/>
      <Button name="quit" text="退出"/>
      <Button name="off" text="停用" enabled="false"/>
    </HorizontalLayout>
    <Label name="status" height="24" bkimage="bk/status.png"/>
    <HorizontalLayout height="24">
      <Option name="remember" text="记住" group="g"/>
      <Option name="forget" text="忘记" group="g" selected="true"/>
    </HorizontalLayout>
    <VerticalLayout name="box" height="60">
      <Label name="row" text="a" height="20"/>
      <Label name="row" text="b" height="20" visible="false"/>
      <Label name="row" text="c" height="20"/>
    </VerticalLayout>
    <List name="list" height="90">
      <ListContainerElement name="item" text="一" height="30"/>
      <ListContainerElement name="item" text="二" height="30"/>
      <ListContainerElement name="item" text="三" height="30"/>
    </List>
  </VerticalLayout>
</Window>
)";

// A skinned window that reacts to scripted input the way a program's window would, so that each
// step's effect shows up in a control the script can check.
class PlayerWindow : public SkinnedTestWindow {
public:
    PlayerWindow(std::filesystem::path folder, std::string windowClass)
        : SkinnedTestWindow(std::move(folder)), class_(std::move(windowClass)) {
        // Only WM_DROPFILES is taken here; returning false for other messages leaves them to
        // normal handling. The wParam carries the drop handle, whose file list is read directly.
        onMessage = [this](UINT msg, WPARAM wParam, LPARAM) {
            if (msg != WM_DROPFILES) return false;
            auto drop = reinterpret_cast<HDROP>(wParam);
            // Appends instead of replacing, so `dropped` collects the files of every drop, while
            // the status reports only this drop's count: two files give "dropped 2".
            dropped.insert(dropped.end(), drop->files.begin(), drop->files.end());
            Status("dropped " + std::to_string(drop->files.size()));
            return true;
        };
    }
    // The base class sees every notification first. Only clicks that name a sender are acted on
    // here, and they are matched by control name.
    void Notify(TNotifyUI& msg) override {
        SkinnedTestWindow::Notify(msg);
        if (msg.sType != "click" || !msg.pSender) return;
        std::string name = msg.pSender->GetName();
        if (name == "btn") Status("clicked");
        if (name == "ask") {
            // The message box is modal, so the status is written only after it returns. It then
            // shows the returned value as a number, such as "answer:4".
            MsgBoxResult answer = ShowMessageBox("删除这个应用吗？", "提示", MSGBOX_TYPE_YESNO, m_hWnd);
            Status("answer:" + std::to_string(answer));
        }
        // Posting a quit ends MessageLoop. "closebtn" is also the button that CloseProgram is
        // expected to click on a VellMainFrame window.
        if (name == "quit" || name == "closebtn") PostQuitMessage(0);
    }
    CControlUI* Find(const std::string& name) { return PaintManager().FindControl(name); }
    std::vector<std::string> dropped;

protected:
    // The class comes from the constructor, so the player can look the window up by the class a
    // script names: "VellTestWnd", "VellChildWnd" or "VellMainFrame".
    std::string GetWindowClassName() const override { return class_; }

private:
    // Does nothing if the skin has no "status" control.
    void Status(const std::string& text) {
        if (CControlUI* status = Find("status")) status->SetText(text);
    }
    std::string class_;
};

// Ends the loop of a test whose script never ends, so a fault cannot hang the suite.
class Deadline : public MessageTarget {
public:
    // Registers itself for a handle and arms timer 1 at 60000 ms. A loop that ends sooner destroys
    // the Deadline, which unregisters the handle before the timer can fire.
    Deadline() : handle_(RegisterWindowHandle(this)) { SetTimer(handle_, 1, 60000); }
    ~Deadline() override { UnregisterWindowHandle(handle_); }
    // Firing means the loop outlived the script. It records a failure, stops the timer so it fires
    // only once and posts a quit so the test can go on.
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message != WM_TIMER) return 0;
        ADD_FAILURE() << "the script did not end";
        KillTimer(handle_, 1);
        PostQuitMessage(0);
        return 0;
    }

private:
    HWND handle_;
};

class AutomationPlayerTest : public ::testing::Test {
protected:
    // Quit state and queued dialog answers are reset before the test. The skin is written into the
    // folder that every PlayerWindow is given.
    void SetUp() override {
        ResetQuit();
        ClearFileDialogAnswers();
        WriteFile(dir / "test_wnd.xml", kSkin);
    }
    // Pending messages are handled before windows go away. A window may already be destroyed by
    // its script, hence the IsWindow check before DestroyWindow; the object is deleted in every
    // case.
    void TearDown() override {
        ResetQuit();
        CPaintManagerUI::ProcessPendingMessages();
        for (PlayerWindow* w : windows) {
            if (IsWindow(*w)) DestroyWindow(*w);
            delete w;
        }
        // Input left over from a failing script must not reach the next test's windows.
        SDL_Event event;
        while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_DROPFILE, SDL_DROPTEXT) > 0) SDL_free(event.drop.file);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ClearFileDialogAnswers();
        ResetQuit();
    }

    // A failed Create is reported but not fatal. The window is centred and shown because the
    // player only finds visible windows of a class.
    PlayerWindow* Open(const std::string& windowClass = "VellTestWnd") {
        auto* w = new PlayerWindow(dir.path(), windowClass);
        windows.push_back(w);
        EXPECT_NE(w->Create(nullptr, windowClass, WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr);
        w->CenterWindow();
        w->ShowWindow();
        return w;
    }

    // The child is created inside the parent's HWND, and MoveWindow places it at rc in parent
    // coordinates: {80,125,280,275} gives a 200 by 150 area.
    PlayerWindow* OpenChild(PlayerWindow* parent, RECT rc) {
        auto* w = new PlayerWindow(dir.path(), "VellChildWnd");
        windows.push_back(w);
        EXPECT_NE(w->Create(*parent, "child", WS_CHILD | WS_VISIBLE, 0, rc), nullptr);
        MoveWindow(*w, rc.left, rc.top, rc.Width(), rc.Height());
        return w;
    }

    // A parse error becomes a test failure that carries the parser's message, and null is
    // returned; callers ASSERT on the result.
    std::unique_ptr<AutomationPlayer> Player(const std::string& text) {
        std::string error;
        auto script = AutomationScript::Parse(text, error);
        EXPECT_TRUE(script) << error;
        return script ? std::make_unique<AutomationPlayer>(std::move(*script)) : nullptr;
    }

    // Plays the script in the program's message loop, ended as a program's main would end it.
    void Play(AutomationPlayer& player) {
        Deadline deadline;
        // The callback ignores the result. The outcome is read afterwards through Succeeded and
        // Message.
        player.Start([](bool, const std::string&) { PostQuitMessage(0); });
        CPaintManagerUI::MessageLoop();
        // Settles a script whose steps were still pending when the loop returned.
        player.ProgramEnded();
    }

    TempDir dir;
    std::vector<PlayerWindow*> windows;
};

}  // namespace

// One script uses every step kind. The long mixed-script text goes through ${AUTOMATION_LONG_TEXT}
// and has to come back whole from the edit.
TEST_F(AutomationPlayerTest, PlaysEveryKindOfStepThroughInput) {
    const std::string longText =
        "很长的中文文本，超过一个文本输入事件所能容纳的字节数 and some ASCII, 一共八十多个字节";
    ScopedEnv longEnv("AUTOMATION_LONG_TEXT", longText);
    ScopedEnv dirEnv("AUTOMATION_DIR", dir.path().string());
    PlayerWindow* window = Open();
    // "image btn.png" and "image img/btn.png" both match the skin's `img\btn.png`. "row#1" and
    // "row#-1" both give "c" because the hidden "b" is not counted, while "box/:1" reaches it by
    // child index. The relative "b.epub" is resolved against the current directory.
    auto player = Player(
        "wait VellTestWnd\n"
        "expect VellTestWnd/title text {b}自动化{/b}\n"
        "expect VellTestWnd/username text old\n"
        "type VellTestWnd/username a@b.cn\n"
        "expect VellTestWnd/username text a@b.cn\n"
        "type VellTestWnd/username \"${AUTOMATION_LONG_TEXT}\"\n"
        "expect VellTestWnd/username text \"${AUTOMATION_LONG_TEXT}\"\n"
        "type VellTestWnd/username ''\n"
        "expect VellTestWnd/username text ''\n"
        "click VellTestWnd/btn\n"
        "expect VellTestWnd/status text clicked\n"
        "expect VellTestWnd/btn image btn.png\n"
        "expect VellTestWnd/btn image img/btn.png\n"
        "expect VellTestWnd/status image status.png\n"
        "expect VellTestWnd/off disabled\n"
        "expect VellTestWnd/btn enabled\n"
        "expect VellTestWnd/forget selected\n"
        "click VellTestWnd/remember\n"
        "expect VellTestWnd/remember selected\n"
        "expect VellTestWnd/box count 3\n"
        "expect VellTestWnd/row text a\n"
        "expect VellTestWnd/row#1 text c\n"
        "expect VellTestWnd/row#-1 text c\n"
        "expect VellTestWnd/box/:1 hidden\n"
        "expect VellTestWnd/box/:1 text b\n"
        "expect VellTestWnd/box/:2 visible\n"
        "expect VellTestWnd/list count 3\n"
        "click VellTestWnd/list/item#-1\n"
        "expect VellTestWnd/list/:2 selected\n"
        "drop VellTestWnd ${AUTOMATION_DIR}/a.epub b.epub\n"
        "expect VellTestWnd/status text \"dropped 2\"\n"
        "choose ${AUTOMATION_DIR}/cover.png\n"
        "choose cancel\n"
        "shot VellTestWnd ${AUTOMATION_DIR}/shots/player.png\n"
        "key VellTestWnd Escape\n"
        "gone VellTestWnd\n");
    ASSERT_TRUE(player);
    Play(*player);

    EXPECT_TRUE(player->Succeeded()) << player->Message();
    // The window no longer exists, which is what the final "gone" step waited for after Escape.
    EXPECT_FALSE(IsWindow(*window));
    auto clicks = [&](const std::string& note) { return std::count(window->notes.begin(), window->notes.end(), note); };
    EXPECT_EQ(clicks("click:btn"), 1);
    EXPECT_EQ(clicks("click:remember"), 1);
    // The absolute path is kept as written; the relative one is joined to current_path.
    EXPECT_EQ(window->dropped, (std::vector<std::string>{(dir / "a.epub").string(),
                                                         (std::filesystem::current_path() / "b.epub").string()}));
    // Each "choose" queues one answer in order: a path list, then an empty list for "cancel", then
    // nullopt once the queue is empty.
    EXPECT_EQ(TakeFileDialogAnswer(), (std::vector<std::string>{(dir / "cover.png").string()}));
    EXPECT_EQ(TakeFileDialogAnswer(), std::vector<std::string>{});
    EXPECT_EQ(TakeFileDialogAnswer(), std::nullopt);
    std::string png = ReadFile(dir / "shots" / "player.png");
    ASSERT_GE(png.size(), 8u);
    // A PNG file starts with a signature whose second to fourth bytes spell "PNG".
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

// A failed expect whose target was found reports what it saw without a timeout suffix. A target or
// window that cannot be reached, or a control that is hidden or disabled, adds " (timed out after
// 200 ms)".
TEST_F(AutomationPlayerTest, AFailingStepReportsItsLineAndWhatWasSeen) {
    struct Case {
        std::string step;
        std::string message;  // after "automation: line 2: "
    };
    const std::string late = " (timed out after 200 ms)";
    const Case cases[] = {
        {"expect VellTestWnd/username text x", "expect VellTestWnd/username text \"x\": found \"old\""},
        {"expect VellTestWnd/box count 2", "expect VellTestWnd/box count 2: found 3"},
        {"expect VellTestWnd/box/:1 visible", "expect VellTestWnd/box/:1 visible: is hidden"},
        {"expect VellTestWnd/row#1 hidden", "expect VellTestWnd/row#1 hidden: is visible"},
        {"expect VellTestWnd/btn disabled", "expect VellTestWnd/btn disabled: is enabled"},
        {"expect VellTestWnd/off enabled", "expect VellTestWnd/off enabled: is disabled"},
        {"expect VellTestWnd/remember selected", "expect VellTestWnd/remember selected: is not selected"},
        {"expect VellTestWnd/btn image other.png",
         "expect VellTestWnd/btn image \"other.png\": found \"img\\\\btn.png\""},
        {"expect VellTestWnd/btn selected",
         "expect VellTestWnd/btn selected: is neither an option nor a list row (ButtonUI)"},
        {"expect VellTestWnd/row count 1", "expect VellTestWnd/row count 1: is not a list or container (LabelUI)"},
        {"expect VellTestWnd/row#5 hidden",
         "expect VellTestWnd/row#5 hidden: segment \"row#5\" not found in VellTestWnd (2 visible named \"row\")" +
             late},
        {"expect VellTestWnd/box/:7 text a",
         "expect VellTestWnd/box/:7 text \"a\": segment \":7\" not found: VellTestWnd/box has 3 children" + late},
        {"expect VellTestWnd/status/:0 text a",
         "expect VellTestWnd/status/:0 text \"a\": segment \":0\" not found: VellTestWnd/status holds no controls" +
             late},
        {"click VellTestWnd/loginBtn",
         "click VellTestWnd/loginBtn: segment \"loginBtn\" not found in VellTestWnd (0 visible named \"loginBtn\")" +
             late},
        {"click VellTestWnd/box/:1", "click VellTestWnd/box/:1: the control is hidden" + late},
        {"type VellTestWnd/off x", "type VellTestWnd/off x: the control is disabled" + late},
        {"click NoSuchWnd/btn", "click NoSuchWnd/btn: no visible window of class NoSuchWnd" + late},
        {"key NoSuchWnd Return", "key NoSuchWnd Return: no visible window of class NoSuchWnd" + late},
        {"wait NoSuchWnd", "wait NoSuchWnd: timed out after 200 ms"},
        {"gone VellTestWnd", "gone VellTestWnd: timed out after 200 ms"},
    };
    // One window serves every case, since no failing step closes it.
    Open();
    for (const Case& c : cases) {
        auto player = Player("timeout 200\n" + c.step + "\nwait VellTestWnd\n");
        ASSERT_TRUE(player);
        std::string reported;
        Deadline deadline;
        player->Start([&](bool ok, const std::string& message) {
            EXPECT_FALSE(ok);
            reported = message;
            // The code passed to PostQuitMessage differs from Play's 0, but only the quit itself
            // matters to MessageLoop.
            PostQuitMessage(1);
        });
        CPaintManagerUI::MessageLoop();
        player->ProgramEnded();
        // Clears the quit before the next case, so its loop does not return at once.
        ResetQuit();
        EXPECT_EQ(reported, "automation: line 2: " + c.message);
        EXPECT_FALSE(player->Succeeded());
        EXPECT_EQ(player->Message(), reported);
    }
}

TEST_F(AutomationPlayerTest, AnInputStepEndsOnlyOnceItsEffectsAreDispatched) {
    // With no time to wait, every check must hold the moment the step before it has ended.
    ScopedEnv dirEnv("AUTOMATION_DIR", dir.path().string());
    Open();
    // The first click runs under the default timeout. After "timeout 0" the click on "no" is the
    // only step given 10000 ms. "gone VellMsgBox" and the status check then have to hold as soon
    // as that click has ended.
    auto player = Player(
        "click VellTestWnd/remember\n"
        "timeout 0\n"
        "click VellTestWnd/btn\n"
        "expect VellTestWnd/status text clicked\n"
        "type VellTestWnd/username 你好\n"
        "expect VellTestWnd/username text 你好\n"
        "drop VellTestWnd ${AUTOMATION_DIR}/a.epub\n"
        "expect VellTestWnd/status text \"dropped 1\"\n"
        "click VellTestWnd/ask\n"
        "wait VellMsgBox\n"
        "timeout 10000\n"
        "click VellMsgBox/no\n"
        "timeout 0\n"
        "gone VellMsgBox\n"
        "expect VellTestWnd/status text answer:5\n"
        "key VellTestWnd Escape\n"
        "gone VellTestWnd\n");
    ASSERT_TRUE(player);
    Play(*player);
    EXPECT_TRUE(player->Succeeded()) << player->Message();
}

// Both ways of dismissing the box are played while the box's own modal loop runs, and each
// returned value must reach the status before the next step.
TEST_F(AutomationPlayerTest, StepsRunInsideAModalMessageBox) {
    PlayerWindow* window = Open();
    auto player = Player(
        "click VellTestWnd/ask\n"
        "wait VellMsgBox\n"
        "expect VellMsgBox/msg text 删除这个应用吗？\n"
        "click VellMsgBox/yes\n"
        "gone VellMsgBox\n"
        "expect VellTestWnd/status text answer:4\n"
        "click VellTestWnd/ask\n"
        "wait VellMsgBox\n"
        "key VellMsgBox Escape\n"
        "gone VellMsgBox\n"
        "expect VellTestWnd/status text answer:6\n");
    ASSERT_TRUE(player);
    Play(*player);
    EXPECT_TRUE(player->Succeeded()) << player->Message();
    // The note for "ask" appears once per click, and the script clicks it twice.
    EXPECT_EQ(std::count(window->notes.begin(), window->notes.end(), "click:ask"), 2);
}

TEST_F(AutomationPlayerTest, ControlsOfChildWindowsAreReachedWhereTheyAreShown) {
    ScopedEnv dirEnv("AUTOMATION_DIR", dir.path().string());
    PlayerWindow* top = Open();
    // The child window covers the middle of its parent, where a drop on the parent would aim.
    PlayerWindow* child = OpenChild(top, RECT{80, 125, 280, 275});
    // The child's username and status change while the parent's stay as they were. A drop on the
    // parent still reaches the parent even though the child covers the middle of it.
    auto player = Player(
        "wait VellChildWnd\n"
        "type VellChildWnd/username \"child text\"\n"
        "expect VellChildWnd/username text \"child text\"\n"
        "expect VellTestWnd/username text old\n"
        "click VellChildWnd/btn\n"
        "expect VellChildWnd/status text clicked\n"
        "drop VellTestWnd ${AUTOMATION_DIR}/parent.epub\n"
        "drop VellChildWnd ${AUTOMATION_DIR}/child.epub\n"
        "expect VellTestWnd/status text \"dropped 1\"\n"
        "expect VellChildWnd/status text \"dropped 1\"\n");
    ASSERT_TRUE(player);
    Play(*player);
    EXPECT_TRUE(player->Succeeded()) << player->Message();
    EXPECT_EQ(top->dropped, std::vector<std::string>{(dir / "parent.epub").string()});
    EXPECT_EQ(child->dropped, std::vector<std::string>{(dir / "child.epub").string()});
    // A click on the child's "btn" never reaches the parent's button of the same name.
    EXPECT_EQ(std::count(top->notes.begin(), top->notes.end(), "click:btn"), 0);
}

TEST_F(AutomationPlayerTest, TheNewestShownWindowOfAClassIsTheOneUsed) {
    PlayerWindow* first = Open();
    PlayerWindow* second = Open();
    // Shown again, the first window is the newest shown, though the second was made later.
    first->ShowWindow(false);
    first->ShowWindow(true);
    // Only one window of the class may receive the click.
    auto player = Player("click VellTestWnd/btn\n");
    ASSERT_TRUE(player);
    Play(*player);
    EXPECT_TRUE(player->Succeeded()) << player->Message();
    EXPECT_EQ(std::count(first->notes.begin(), first->notes.end(), "click:btn"), 1);
    EXPECT_EQ(std::count(second->notes.begin(), second->notes.end(), "click:btn"), 0);
}

// After the loop ends, ProgramEnded decides any step that has not finished: the click that quits
// counts as done, but a step after it fails with its own line number.
TEST_F(AutomationPlayerTest, TheEndOfTheProgramDecidesAScriptStillRunning) {
    struct Case {
        std::string script;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        // Its last step is the click that ends the program: the script is done.
        {"wait VellTestWnd\nclick VellTestWnd/quit\n", true, ""},
        {"wait VellTestWnd\nclick VellTestWnd/quit\nexpect VellTestWnd/status text x\n", false,
         "automation: line 3: expect VellTestWnd/status text \"x\": the program ended before the script did"},
    };
    for (const Case& c : cases) {
        // Each case opens its own window, because the previous case's "quit" click ended its loop.
        Open();
        auto player = Player(c.script);
        ASSERT_TRUE(player);
        Deadline deadline;
        bool told = false;
        player->Start([&](bool, const std::string&) { told = true; });
        CPaintManagerUI::MessageLoop();
        player->ProgramEnded();
        ResetQuit();
        EXPECT_EQ(player->Succeeded(), c.ok) << c.script;
        EXPECT_EQ(player->Message(), c.message);
        // Either way the player counts as finished once ProgramEnded has run.
        EXPECT_TRUE(player->Finished());
    }
}

// CloseProgram is called from the completion callback. With a VellMainFrame window shown, it
// clicks that window's "closebtn", whose handler posts the quit.
TEST_F(AutomationPlayerTest, ClosingTheProgramClicksTheMainWindowsCloseButton) {
    PlayerWindow* main = Open("VellMainFrame");
    auto player = Player("wait VellMainFrame\n");
    ASSERT_TRUE(player);
    Deadline deadline;
    player->Start([&](bool ok, const std::string&) {
        EXPECT_TRUE(ok);
        player->CloseProgram();
    });
    CPaintManagerUI::MessageLoop();
    EXPECT_EQ(std::count(main->notes.begin(), main->notes.end(), "click:closebtn"), 1);

    // Without a main window the quit message ends the program.
    ResetQuit();
    // With the main window destroyed, "gone VellMainFrame" succeeds and CloseProgram has no close
    // button to click.
    DestroyWindow(*main);
    auto alone = Player("gone VellMainFrame\n");
    ASSERT_TRUE(alone);
    alone->Start([&](bool ok, const std::string&) {
        EXPECT_TRUE(ok);
        alone->CloseProgram();
    });
    CPaintManagerUI::MessageLoop();
    EXPECT_TRUE(alone->Succeeded());
}

TEST_F(AutomationPlayerTest, LoadNamesTheLineOfAWrongStep) {
    WriteFile(dir / "bad.txt", "wait LoginWnd\nclick\n");
    std::string error;
    EXPECT_EQ(AutomationPlayer::Load(dir / "bad.txt", error), nullptr);
    EXPECT_EQ(error, "automation: line 2: wrong number of arguments (0) for click; usage: click TARGET");
    WriteFile(dir / "good.txt", "wait LoginWnd\n");
    EXPECT_NE(AutomationPlayer::Load(dir / "good.txt", error), nullptr);
}
