/*
 * Exercises the SDL-backed window toolkit end to end. Each test builds a skinned window with
 * test::SkinWindow and feeds it synthetic SDL input through the test kit's Push helpers. It then
 * calls Pump so the message loop turns that input into Win32-style messages and notifications, and
 * checks the recorded messages, the paint manager's state, window geometry or drawn pixels. The
 * thread's message queue and its quit request outlive a single test, so the fixture clears the
 * request around every test.
 */
#include <gtest/gtest.h>

#include <SDL_shape.h>
#include <unistd.h>

#include <thread>

#include "platform/MessageQueue.h"
#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/WindowApi.h"
#include "toolkit/WindowSystem.h"

namespace vell {
namespace {

using test::Pump;

// The geometry the tests rely on is a 200x100 window with a 40 px red button on top and a label
// filling the rest. So (5,5) hits the button and (5,60) hits the label. The label has no
// background, so its area shows the layout's #FF204060.
const std::string kPlainSkin = test::WindowSkin(200, 100, R"(
  <VerticalLayout bkcolor="#FF204060">
    <Button name="btn" height="40" bkcolor="#FFFF0000"/>
    <Label name="lbl" text="你好" textcolor="#FFFFFFFF"/>
  </VerticalLayout>)");

class WindowTest : public ::testing::Test {
protected:
    // TheQuitRequestEndsEveryLoop leaves the quit request set. Without clearing it, the next
    // test's loops would end at once.
    void SetUp() override { test::ClearQuit(); }
    void TearDown() override {
        // Events a test left queued are handled here, before the quit flag is cleared, rather than
        // leaking into the next test.
        Pump();
        test::ClearQuit();
    }
};

TEST_F(WindowTest, SdlInputBecomesWindowMessages) {
    test::SkinWindow wnd(kPlainSkin);
    // The window sits at (50,60), which the wheel case depends on. Its expected lParam is
    // MAKELPARAM(55,66), the client point (5,6) plus the window origin, while mouse messages keep
    // the client points unchanged.
    HWND hwnd = wnd.CreateAt(50, 60);
    ASSERT_NE(hwnd, nullptr);
    Pump();
    // The wheel case's wParam puts -WHEEL_DELTA, taken as an unsigned 16-bit value, in the high
    // word, with no keys in the low word.
    struct Case {
        const char* what;
        std::function<void()> push;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {"move", [&] { test::PushMouseMove(hwnd, 10, 70); }, WM_MOUSEMOVE, 0, MAKELPARAM(10, 70)},
        {"press", [&] { test::PushMouseButton(hwnd, 11, 71, true); }, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(11, 71)},
        {"release", [&] { test::PushMouseButton(hwnd, 12, 72, false); }, WM_LBUTTONUP, 0, MAKELPARAM(12, 72)},
        {"double", [&] { test::PushMouseButton(hwnd, 13, 73, true, 2); }, WM_LBUTTONDBLCLK, MK_LBUTTON,
         MAKELPARAM(13, 73)},
        {"wheel", [&] { test::PushWheel(hwnd, 5, 6, -1); }, WM_MOUSEWHEEL,
         static_cast<WPARAM>(static_cast<std::uint16_t>(-WHEEL_DELTA)) << 16, MAKELPARAM(55, 66)},
        {"escape", [&] { test::PushKey(hwnd, SDLK_ESCAPE); }, WM_KEYDOWN, VK_ESCAPE, 0},
        {"enter", [&] { test::PushKey(hwnd, SDLK_RETURN); }, WM_KEYDOWN, VK_RETURN, 0},
        {"letter", [&] { test::PushKey(hwnd, SDLK_q); }, WM_KEYDOWN, 'Q', 0},
        {"arrow", [&] { test::PushKey(hwnd, SDLK_LEFT); }, WM_KEYDOWN, VK_LEFT, 0},
        {"text", [&] { test::PushText(hwnd, "中"); }, WM_CHAR, 0x4E2D, 0},
        {"alt+f4", [&] { test::PushKey(hwnd, SDLK_F4, KMOD_LALT); }, WM_SYSCOMMAND, SC_CLOSE, 0},
        {"manager close", [&] { test::PushWindowEvent(hwnd, SDL_WINDOWEVENT_CLOSE); }, WM_SYSCOMMAND, SC_CLOSE, 0},
    };
    // The window must not close while the table runs.
    wnd.onMessage = [](UINT msg, WPARAM, LPARAM, LRESULT&) { return msg == WM_SYSCOMMAND; };
    for (auto& c : cases) {
        // No button or modifier held from the case (or test) before.
        test::PushMouseButton(hwnd, 0, 0, false);
        test::PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
        Pump();
        // Cleared after the reset pump so the reset's own button-up at (0,0) cannot be matched.
        // Otherwise the "release" case could pass on the wrong lParam.
        wnd.messages.clear();
        c.push();
        Pump();
        bool found = false;
        // Only the first message of the expected kind is compared. Other messages the same input
        // produces are ignored.
        for (const MSG& m : wnd.messages)
            if (m.message == c.message) {
                found = true;
                EXPECT_EQ(m.wParam, c.wParam) << c.what;
                EXPECT_EQ(m.lParam, c.lParam) << c.what;
                break;
            }
        EXPECT_TRUE(found) << c.what;
    }
}

TEST_F(WindowTest, FindControlByPointAndByName) {
    test::SkinWindow wnd(kPlainSkin);
    ASSERT_NE(wnd.CreateAt(0, 0), nullptr);
    Pump();
    // (500,5) lies right of the 200 px width, so no control is hit there.
    EXPECT_EQ(wnd.pm.FindControl(POINT{5, 5}), wnd.Find("btn"));
    EXPECT_EQ(wnd.pm.FindControl(POINT{5, 60}), wnd.Find("lbl"));
    EXPECT_EQ(wnd.pm.FindControl(POINT{500, 5}), nullptr);
    wnd.Find("btn")->SetVisible(false);
    // The pump lets the layout change take effect before the point lookup. Find by name still
    // returns the hidden button.
    Pump();
    // Hidden controls are not found by point; the label now fills the window.
    EXPECT_EQ(wnd.pm.FindControl(POINT{5, 5}), wnd.Find("lbl"));
    EXPECT_NE(wnd.Find("btn"), nullptr);
    EXPECT_EQ(wnd.Find("nothing"), nullptr);
    EXPECT_EQ(wnd.Find(""), nullptr);
}

TEST_F(WindowTest, HotAndPushedControlsFollowTheMouse) {
    test::SkinWindow wnd(kPlainSkin);
    HWND hwnd = wnd.CreateAt(0, 0);
    Pump();
    auto* btn = static_cast<CButtonUI*>(wnd.Find("btn"));
    test::PushMouseMove(hwnd, 5, 5);
    Pump();
    EXPECT_EQ(wnd.pm.GetHot(), btn);
    EXPECT_TRUE(btn->GetButtonState() & UISTATE_HOT);
    test::PushMouseButton(hwnd, 5, 5, true);
    Pump();
    EXPECT_EQ(wnd.pm.GetPushed(), btn);
    EXPECT_TRUE(btn->GetButtonState() & UISTATE_PUSHED);
    // Release and move are handled in one pump. Afterwards nothing is pushed, the label is hot,
    // and the button has dropped both state bits.
    test::PushMouseButton(hwnd, 5, 5, false);
    test::PushMouseMove(hwnd, 5, 60);
    Pump();
    EXPECT_EQ(wnd.pm.GetPushed(), nullptr);
    EXPECT_EQ(wnd.pm.GetHot(), wnd.Find("lbl"));
    EXPECT_FALSE(btn->GetButtonState() & (UISTATE_HOT | UISTATE_PUSHED));
    // Leaving the window clears the hot control.
    test::PushWindowEvent(hwnd, SDL_WINDOWEVENT_LEAVE);
    Pump();
    EXPECT_EQ(wnd.pm.GetHot(), nullptr);
}

TEST_F(WindowTest, WindowInitComesOnceAfterCreation) {
    test::SkinWindow wnd(kPlainSkin);
    ASSERT_NE(wnd.CreateAt(0, 0), nullptr);
    EXPECT_TRUE(wnd.notes.empty());  // not during creation: notifiers register there
    Pump();
    // A second pump shows windowinit is not sent again: the count must be exactly 1.
    Pump();
    EXPECT_EQ(std::count(wnd.notes.begin(), wnd.notes.end(), "windowinit:"), 1);
}

TEST_F(WindowTest, ControlTimersTickUntilKilledOrTheControlIsGone) {
    test::SkinWindow wnd(kPlainSkin);
    ASSERT_NE(wnd.CreateAt(0, 0), nullptr);
    Pump();
    CControlUI* lbl = wnd.Find("lbl");
    CControlUI* btn = wnd.Find("btn");
    std::vector<WPARAM> ticks, witness;
    lbl->OnEvent = [&](TEventUI& e) {
        // The timer's id arrives in wParam, so every recorded tick must carry 7.
        if (e.Type == UIEVENT_TIMER) ticks.push_back(e.wParam);
        return true;
    };
    // A second control's timer shows that timers were handled meanwhile: a timer that should
    // have stopped falls due before it, so "no tick" is not just "not yet".
    btn->OnEvent = [&](TEventUI& e) {
        if (e.Type == UIEVENT_TIMER) witness.push_back(e.wParam);
        return true;
    };
    // Clears the witness list and pumps until n ticks of the button's timer have come. The result
    // is asserted by the callers.
    auto witnessTicks = [&](std::size_t n) {
        witness.clear();
        return test::PumpUntil([&] { return witness.size() >= n; });
    };
    ASSERT_TRUE(wnd.pm.SetTimer(lbl, 7, 10));
    ASSERT_TRUE(test::PumpUntil([&] { return ticks.size() >= 3; }));
    for (WPARAM id : ticks) EXPECT_EQ(id, 7u);
    // Timers of controls are the manager's: the window's own WM_TIMER ids stay free.
    EXPECT_TRUE(wnd.pm.KillTimer(lbl, 7));
    // The timer is already gone, so a second kill reports false.
    EXPECT_FALSE(wnd.pm.KillTimer(lbl, 7));
    ticks.clear();
    ASSERT_TRUE(wnd.pm.SetTimer(btn, 9, 10));
    // Three 10 ms witness ticks give the killed 10 ms label timer time to fire, had it survived.
    ASSERT_TRUE(witnessTicks(3));
    for (WPARAM id : witness) EXPECT_EQ(id, 9u);
    EXPECT_TRUE(ticks.empty());

    // A deleted control's timers stop with it.
    ASSERT_TRUE(wnd.pm.SetTimer(lbl, 8, 5));
    As<CContainerUI>(wnd.pm.GetRoot())->Remove(lbl);
    ASSERT_TRUE(witnessTicks(3));
    EXPECT_TRUE(ticks.empty());
    // The button's timer is still running, so killing it succeeds.
    EXPECT_TRUE(wnd.pm.KillTimer(btn, 9));
}

TEST_F(WindowTest, ModalLoopsNestAndEndWithTheirWindows) {
    test::SkinWindow owner(kPlainSkin);
    HWND ownerHwnd = owner.CreateAt(0, 0);
    ASSERT_NE(ownerHwnd, nullptr);
    test::SkinWindow outer(kPlainSkin), inner(kPlainSkin);
    std::vector<std::string> order;
    UINT innerResult = 0;
    // The outer modal window opens the inner one from its "windowinit"; the inner one closes
    // itself on its first timer tick; then the outer one closes.
    outer.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType != "windowinit") return;
        order.push_back("outer shown");
        // The owner takes no input while its modal window runs.
        test::PushClick(ownerHwnd, 5, 5);
        inner.Create(outer.GetHWND(), "inner", WS_POPUP, 0, 10, 10, CW_USEDEFAULT, CW_USEDEFAULT);
        // This is a window timer, not a control timer: it reaches inner.onMessage as WM_TIMER with
        // id 1 every 5 ms.
        SetTimer(inner.GetHWND(), 1, 5);
        // Runs nested inside outer's modal loop, which is still waiting in ShowModal below.
        innerResult = inner.ShowModal();
        order.push_back("inner returned");
        outer.Close(5);
    };
    inner.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
        if (msg == WM_TIMER) {
            // Killed before closing so a second tick cannot call Close again.
            KillTimer(inner.GetHWND(), 1);
            inner.Close(9);
            return true;
        }
        return false;
    };
    outer.Create(ownerHwnd, "outer", WS_POPUP, 0, 20, 20, CW_USEDEFAULT, CW_USEDEFAULT);
    UINT outerResult = outer.ShowModal();
    order.push_back("outer returned");
    EXPECT_EQ(order, (std::vector<std::string>{"outer shown", "inner returned", "outer returned"}));
    EXPECT_EQ(innerResult, 9u);
    EXPECT_EQ(outerResult, 5u);
    EXPECT_FALSE(IsWindow(inner.GetHWND()));
    EXPECT_FALSE(IsWindow(outer.GetHWND()));
    // Ending the modal loops re-enables the owner.
    EXPECT_TRUE(IsWindowEnabled(ownerHwnd));
    Pump();
    EXPECT_EQ(std::count(owner.notes.begin(), owner.notes.end(), "click:btn"), 0);
}

TEST_F(WindowTest, TheQuitRequestEndsEveryLoop) {
    test::SkinWindow outer(kPlainSkin), inner(kPlainSkin);
    bool innerEnded = false;
    UINT innerResult = 0;
    outer.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType != "windowinit") return;
        inner.Create(outer.GetHWND(), "inner", WS_POPUP, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT);
        // The quit request is posted before inner's loop starts. Both loops return -1, and the
        // request stays set after they end.
        PostQuitMessage(0);
        innerResult = inner.ShowModal();
        innerEnded = true;
    };
    outer.Create(nullptr, "outer", WS_POPUP, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT);
    UINT outerResult = outer.ShowModal();
    EXPECT_TRUE(innerEnded);
    EXPECT_EQ(innerResult, static_cast<UINT>(-1));
    EXPECT_EQ(outerResult, static_cast<UINT>(-1));
    EXPECT_TRUE(IsWindow(outer.GetHWND()));  // quitting ends loops, it destroys nothing
    EXPECT_TRUE(MessageQueue::ForThisThread()->QuitRequested());
}

TEST_F(WindowTest, AMessagePostedFromAnotherThreadWakesTheLoop) {
    test::SkinWindow wnd(kPlainSkin);
    HWND hwnd = wnd.CreateAt(0, 0);
    ASSERT_NE(hwnd, nullptr);
    wnd.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
        // Destroying the window is what lets ShowModal below return.
        if (msg == WM_USER + 5) DestroyWindow(hwnd);
        return msg == WM_USER + 5;
    };
    // The post comes once the loop sleeps, so it is the post that must wake it.
    std::thread poster([hwnd, loop = gettid()] {
        test::WaitUntilAsleep(loop);
        PostMessage(hwnd, WM_USER + 5, 0, 0);
    });
    wnd.ShowModal();
    poster.join();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowTest, CloseIsAsynchronousAndDestroysOnce) {
    bool destroyed = false;
    test::SkinWindow wnd(kPlainSkin);
    wnd.destroyed = &destroyed;
    HWND hwnd = wnd.CreateAt(0, 0);
    wnd.Close(3);
    // Close(3) only queues the close; the handle stays valid until the next pump.
    EXPECT_TRUE(IsWindow(hwnd));
    Pump();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(destroyed);
    // After destruction the wrapper no longer holds a handle.
    EXPECT_EQ(wnd.GetHWND(), nullptr);
    EXPECT_TRUE(wnd.Received(WM_DESTROY));
    EXPECT_TRUE(wnd.Received(WM_NCDESTROY));
    // Messages to the dead handle are dropped.
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
}

TEST_F(WindowTest, ChildWindowsAreDrawnInsideTheirTopLevelWindow) {
    test::SkinWindow parent(test::WindowSkin(200, 150, R"(<VerticalLayout bkcolor="#FF0000FF"/>)"));
    HWND top = parent.CreateAt(0, 0);
    ASSERT_NE(top, nullptr);
    test::SkinWindow child(test::WindowSkin(
        50, 40, R"(<VerticalLayout bkcolor="#FF00FF00"><Button name="c" bkcolor="#FF00FF00"/></VerticalLayout>)"));
    HWND inner = child.Create(top, "child", WS_CHILD | WS_VISIBLE, 0, 100, 60, 50, 40);
    ASSERT_NE(inner, nullptr);
    Pump();
    EXPECT_EQ(test::PixelAt(top, 10, 10), 0xFF0000FFu);
    // The child covers x 100..150, y 60..100 of the parent, so (120,80) shows its green and
    // (10,10) the parent's blue.
    EXPECT_EQ(test::PixelAt(top, 120, 80), 0xFF00FF00u);
    RECT rc;
    ASSERT_TRUE(GetWindowRect(inner, &rc));
    RECT topRc;
    GetWindowRect(top, &topRc);
    EXPECT_EQ(rc.left - topRc.left, 100);
    EXPECT_EQ(rc.Width(), 50);
    test::Screenshot(top, "toolkit_child_window");

    // Input over the child goes to the child.
    test::PushClick(top, 120, 80);
    Pump();
    EXPECT_EQ(std::count(child.notes.begin(), child.notes.end(), "click:c"), 1);

    // Files dropped over the child reach the child, in its co-ordinates.
    std::vector<std::string> dropped;
    POINT at{};
    child.onMessage = [&](UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
        if (msg != WM_DROPFILES) return false;
        auto drop = reinterpret_cast<HDROP>(wParam);
        for (UINT i = 0; i < DragQueryFileCount(drop); ++i) dropped.push_back(DragQueryFilePath(drop, i));
        at = drop->point;
        return true;
    };
    // The last mouse position decides where the drop lands. (110,70) in the parent is (110-100,
    // 70-60) = (10,10) in the child.
    test::PushMouseMove(top, 110, 70);
    test::PushDrop(top, {"/tmp/a.png", "/tmp/书.epub"});
    Pump();
    EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/a.png", "/tmp/书.epub"}));
    EXPECT_EQ(at.x, 10);
    EXPECT_EQ(at.y, 10);

    // Destroying the parent takes the child with it.
    DestroyWindow(top);
    // Destroying the top-level window also destroys its child window.
    EXPECT_FALSE(IsWindow(inner));
}

TEST_F(WindowTest, OnlyWhatChangedIsDrawnAgain) {
    test::SkinWindow wnd(kPlainSkin);
    ASSERT_NE(wnd.CreateAt(0, 0), nullptr);
    Pump();
    EXPECT_FALSE(wnd.pm.HasInvalidRect());
    EXPECT_FALSE(wnd.pm.IsUpdateNeeded());
    static_cast<CLabelUI*>(wnd.Find("lbl"))->SetText("再见");
    // Takes the pending rectangle. The later check relies on nothing remaining afterwards.
    EXPECT_EQ(wnd.pm.TakeInvalidRect(), wnd.Find("lbl")->GetPos());
    static_cast<CLabelUI*>(wnd.Find("lbl"))->SetText("再见");  // the same text: nothing to draw
    EXPECT_FALSE(wnd.pm.HasInvalidRect());
}

TEST_F(WindowTest, RoundCornersAreCutAndSquareWindowsKeepTheirCorners) {
    for (int radius : {0, 12}) {
        test::SkinWindow wnd(kPlainSkin);
        HWND hwnd = wnd.CreateAt(0, 0);
        SetWindowRoundCorner(hwnd, radius, radius);
        Pump();
        std::uint32_t corner = test::PixelAt(hwnd, 0, 0);
        // (0,0) lies in the red button. With radius 12 the same pixel must be fully transparent
        // instead.
        if (radius == 0) EXPECT_EQ(corner, 0xFFFF0000u);  // the button's colour, up to the corner
        else EXPECT_EQ(corner >> 24, 0u);
        // (100,90) is far from every corner, so both radii show the layout colour there.
        EXPECT_EQ(test::PixelAt(hwnd, 100, 90), 0xFF204060u);
        test::Screenshot(hwnd, "toolkit_corner_" + std::to_string(radius));
    }
}

TEST_F(WindowTest, MaximisingFillsTheUsableAreaAndRestores) {
    test::SkinWindow wnd(kPlainSkin);
    HWND hwnd = wnd.CreateAt(30, 40);
    RECT before;
    GetWindowRect(hwnd, &before);
    ShowWindow(hwnd, SW_MAXIMIZE);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // The maximised rectangle must match the monitor's work area exactly, and the paint manager's
    // client width must follow it.
    EXPECT_EQ(rc, GetMonitorWorkArea(hwnd));
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_TRUE(wnd.Received(WM_GETMINMAXINFO));
    EXPECT_EQ(wnd.pm.GetClientSize().cx, rc.Width());
    ShowWindow(hwnd, SW_RESTORE);
    GetWindowRect(hwnd, &rc);
    // Restoring returns to the exact rectangle from before maximising.
    EXPECT_EQ(rc, before);
    EXPECT_FALSE(IsZoomed(hwnd));
}

TEST_F(WindowTest, CaptionDoubleClickGoesToTheFrameNotTheControls) {
    test::SkinWindow wnd(kPlainSkin);
    HWND hwnd = wnd.Create(nullptr, "t", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT);
    // The window's own hit test says where its caption is.
    wnd.onMessage = [](UINT msg, WPARAM, LPARAM lParam, LRESULT& result) {
        if (msg != WM_NCHITTEST) return false;
        // The top 20 px are reported as caption, so the double click at y=10 is non-client.
        result = GET_Y_LPARAM(lParam) < 20 ? HTCAPTION : HTCLIENT;
        return true;
    };
    Pump();
    // The click count of 2 makes this a double click.
    test::PushMouseButton(hwnd, 50, 10, true, 2);
    test::PushMouseButton(hwnd, 50, 10, false, 2);
    Pump();
    EXPECT_TRUE(wnd.Received(WM_NCLBUTTONDBLCLK));
    EXPECT_FALSE(wnd.Received(WM_LBUTTONDBLCLK));
    EXPECT_TRUE(IsZoomed(hwnd));  // the default processing maximises
}

TEST_F(WindowTest, ScreenshotsArePngFiles) {
    test::SkinWindow wnd(kPlainSkin);
    HWND hwnd = wnd.CreateAt(0, 0);
    Pump();
    auto path = test::Screenshot(hwnd, "toolkit_plain");
    ASSERT_TRUE(std::filesystem::exists(path));
    // A file over 100 bytes rules out an empty or header-only image.
    EXPECT_GT(std::filesystem::file_size(path), 100u);
    // Saving with no window fails.
    EXPECT_FALSE(SaveWindowImage(nullptr, path.string()));
}

}  // namespace
}  // namespace vell

namespace vell {
namespace {

// Where the display can shape windows (X11), corner radii known before the window appears
// cut the window itself; without a display the corners are cut in its image only.
TEST_F(WindowTest, RoundCornersShapeTheWindowWhereTheDisplayCan) {
    test::SkinWindow wnd(kPlainSkin);
    wnd.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
        // Setting the radius on WM_SIZE, during creation, makes it known before the window
        // appears.
        if (msg == WM_SIZE) SetWindowRoundCorner(wnd.GetHWND(), 10, 10);
        return false;
    };
    HWND hwnd = wnd.CreateAt(40, 40);
    ASSERT_NE(hwnd, nullptr);
    // The display reports where it put the window in its own time.
    for (int i = 0; i < 20; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WindowHost* host = WindowSystem::Find(hwnd);
    ASSERT_NE(host, nullptr);
    // ctest runs it once more in a virtual X display (toolkit_round_corners_xvfb).
    if (WindowSystem::IsHeadless()) GTEST_SKIP() << "no display that shapes windows";
    // Under Wayland the corners are transparent pixels, not a shape (e2e/wayland.sh checks them).
    if (WindowSystem::IsWayland()) GTEST_SKIP() << "Wayland windows have no shape";
    // Under a shaping display the SDL window behind the handle must itself be shaped.
    EXPECT_TRUE(SDL_IsShapedWindow(host->sdl));
    RECT rc;
    GetWindowRect(hwnd, &rc);
    // The shaped window keeps the requested position (40,40).
    EXPECT_EQ(rc.left, 40);
    EXPECT_EQ(rc.top, 40);
    // Maximised windows are rectangular again.
    ShowWindow(hwnd, SW_MAXIMIZE);
    Pump();
    // A maximised window's corner pixel is fully opaque again.
    EXPECT_EQ(test::PixelAt(hwnd, 0, 0) >> 24, 0xFFu);
}

}  // namespace
}  // namespace vell
