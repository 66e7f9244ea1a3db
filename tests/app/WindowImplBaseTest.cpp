/*
 * Drives a skinned test window through the toolkit's window base. Each test writes a skin file
 * into a temporary folder, opens a window from it, and pumps pending messages so that layout and
 * notifications run. It then checks the window's size, hit-testing, maximising, keys that close
 * it, corner radius, and per-window resource folders. The fixture holds at most one window at a
 * time in its pointer and destroys and deletes it in TearDown. It clears the thread's quit request
 * before and after each test, so a quit posted by one test cannot end another's message loop.
 */
#include "app/WindowImplBase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Image.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/TempDir.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

class WindowImplBaseTest : public ::testing::Test {
protected:
    // Clears any quit request left on this thread, so the first message loop this test runs does
    // not end at once.
    void SetUp() override { ResetQuit(); }
    void TearDown() override {
        // A test may already have destroyed the window itself, so the handle is checked before
        // DestroyWindow. The object is deleted either way, and deleting the null pointer of a test
        // that never opened a window does nothing.
        if (window && IsWindow(*window)) DestroyWindow(*window);
        delete window;
        ResetQuit();
    }
    // A shown test window with the given corner attribute, owned by the fixture.
    SkinnedTestWindow* Open(const std::string& roundCorner = "") {
        // Every Open rewrites the skin file in the same folder, so CornerRadiusComesFromTheSkin
        // can call it again with another corner attribute.
        WriteFile(dir / "test_wnd.xml", TestWindowSkin(roundCorner));
        window = new SkinnedTestWindow(dir.path());
        // Create must return a non-null handle. The position and size are left to the defaults
        // here, yet the tests expect the client size to come from the skin.
        EXPECT_NE(window->Create(nullptr, "VellTest", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT),
                  nullptr);
        window->CenterWindow();
        window->ShowWindow();
        return window;
    }
    // WM_NCHITTEST carries screen coordinates packed into lParam, so a client point such as (0,0)
    // is first moved to the window's place on screen. The returned code is whatever the window's
    // own handler gives.
    LRESULT HitTest(POINT client) {
        ClientToScreen(*window, &client);
        return SendMessage(*window, WM_NCHITTEST, 0, MAKELPARAM(client.x, client.y));
    }
    void Pump() {
        // Five rounds of the toolkit's pending-message processing. The tests rely on this to run
        // layout, painting and the init notification that follow creation.
        for (int i = 0; i < 5; ++i) CPaintManagerUI::ProcessPendingMessages();
    }

    TempDir dir;
    // Null until Open or a test assigns it; TearDown deletes whatever this holds.
    SkinnedTestWindow* window = nullptr;
};

}  // namespace

TEST_F(WindowImplBaseTest, CreationBuildsTheSkinAndTakesItsSize) {
    // Read before Open, so the check below can show that creating a window leaves the shared
    // resource path unchanged.
    const std::string shared = CPaintManagerUI::GetResourcePath();
    Open();
    RECT rc;
    ASSERT_TRUE(GetClientRect(*window, &rc));
    EXPECT_EQ(rc.Width(), 300);
    EXPECT_EQ(rc.Height(), 200);
    EXPECT_NE(window->PaintManager().FindControl("btn"), nullptr);
    // The window's own manager has its folder; the shared default is left as it was.
    EXPECT_EQ(window->PaintManager().GetResourceFolder(), dir.path().string() + "/");
    EXPECT_EQ(CPaintManagerUI::GetResourcePath(), shared);
    // The skin's caption flag is gone from the style: the skin draws the frame.
    EXPECT_EQ(GetWindowStyle(*window) & WS_CAPTION, 0u);
    Pump();
    // After pumping, the first note recorded is the init notification, which has nothing after its
    // colon.
    EXPECT_EQ(window->notes.front(), "windowinit:");
    Screenshot(*window, "window-base");
}

TEST_F(WindowImplBaseTest, HitTestFollowsSizeBoxAndCaptionBand) {
    Open();
    Pump();  // lays the controls out
    auto* btn = window->PaintManager().FindControl("btn");
    auto* opt = window->PaintManager().FindControl("opt");
    ASSERT_NE(btn, nullptr);
    ASSERT_NE(opt, nullptr);
    struct Case {
        POINT pt;
        LRESULT expected;
        const char* what;
    };
    // The points trace a size box on the 300 by 200 client area. The left and top bands cover 0 to
    // 4, the right band 296 to 299 and the bottom band 196 to 199, so 5, 295 and 195 lie outside
    // them. Rows 0 to 39 outside a band are caption, except over the button and the option, which
    // stay client.
    const Case cases[] = {
        {{0, 0}, HTTOPLEFT, "top left corner"},
        {{4, 4}, HTTOPLEFT, "last pixel of the top left corner"},
        {{150, 0}, HTTOP, "top band"},
        {{299, 0}, HTTOPRIGHT, "top right corner"},
        {{296, 2}, HTTOPRIGHT, "first pixel right of the right band's edge"},
        {{295, 2}, HTTOP, "right edge itself is not right of it"},
        {{0, 100}, HTLEFT, "left band"},
        {{4, 100}, HTLEFT, "inside the left band"},
        {{5, 100}, HTCLIENT, "left band's edge is not left of it"},
        {{299, 100}, HTRIGHT, "right band"},
        {{295, 100}, HTCLIENT, "right band's edge"},
        {{0, 199}, HTBOTTOMLEFT, "bottom left corner"},
        {{150, 199}, HTBOTTOM, "bottom band"},
        {{150, 196}, HTBOTTOM, "first pixel below the bottom edge"},
        {{150, 195}, HTCLIENT, "bottom edge itself"},
        {{299, 199}, HTBOTTOMRIGHT, "bottom right corner"},
        {{50, 20}, HTCAPTION, "label in the caption band"},
        {{150, 20}, HTCAPTION, "plain control in the caption band"},
        {{5, 5}, HTCAPTION, "caption just inside the size box"},
        {CentreOf(btn), HTCLIENT, "button in the caption band"},
        {CentreOf(opt), HTCLIENT, "option in the caption band"},
        {{150, 39}, HTCAPTION, "last row of the caption band"},
        {{150, 40}, HTCLIENT, "first row below the caption band"},
    };
    // Each failure names its case and point, so one broken band does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(HitTest(c.pt), c.expected) << c.what << " at " << c.pt.x << "," << c.pt.y;
    Screenshot(*window, "window-hit-test");
}

TEST_F(WindowImplBaseTest, MaximisedWindowCoversTheWorkAreaWithoutSizeBands) {
    Open();
    ShowWindow(*window, SW_MAXIMIZE);
    Pump();
    ASSERT_TRUE(IsZoomed(*window));
    RECT rc;
    GetWindowRect(*window, &rc);
    // Compares the outer window rectangle, not the client one, with the monitor's work area.
    EXPECT_EQ(rc, GetMonitorWorkArea(*window));
    EXPECT_EQ(HitTest({0, 0}), HTCAPTION);   // the corner is caption now, not a size band
    EXPECT_EQ(HitTest({0, 100}), HTCLIENT);  // nor is the left edge a band
    EXPECT_EQ(HitTest(CentreOf(window->PaintManager().FindControl("btn"))), HTCLIENT);
    Screenshot(*window, "window-maximised");
}

TEST_F(WindowImplBaseTest, ButtonInsideTheCaptionBandGetsItsClick) {
    Open();
    Pump();
    // Drops the notes from creation and init, so the check below sees only what the click caused.
    window->notes.clear();
    // The button sits inside the caption band, where a plain point hit-tests as HTCAPTION; the
    // click must still reach the control.
    InjectClick(*window, CentreOf(window->PaintManager().FindControl("btn")));
    Pump();
    EXPECT_THAT(window->notes, ::testing::Contains("click:btn"));
    Screenshot(*window, "window-caption-button-clicked");
}

TEST_F(WindowImplBaseTest, EscapeClosesWithResultOneAndEnterDoesNot) {
    WriteFile(dir / "test_wnd.xml", TestWindowSkin(""));
    // This window is kept out of the fixture's pointer, so TearDown never touches it. Its
    // destruction is observed through destroyedFlag instead.
    auto* modal = new SkinnedTestWindow(dir.path(), true);
    bool destroyed = false;
    modal->destroyedFlag = &destroyed;
    modal->Create(nullptr, "VellTest", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT);
    // The handle is copied out because the steps run inside the modal loop, and they must still be
    // able to check the window after it may be gone.
    HWND hwnd = *modal;
    // The steps run in order from inside the modal loop. Enter is sent first, then the window is
    // checked to be still there, then Escape is sent.
    ScriptedSteps script({
        [&] {
            Screenshot(hwnd, "window-modal");
            InjectKey(hwnd, SDLK_RETURN);
            return true;
        },
        [&] {
            EXPECT_TRUE(IsWindow(hwnd)) << "Enter closed the window";
            InjectKey(hwnd, SDLK_ESCAPE);
            return true;
        },
    });
    // Escape must end the modal loop with result 1. The finished script shows that both keys were
    // sent before the loop ended.
    EXPECT_EQ(modal->ShowModal(), 1u);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(destroyed);
}

TEST_F(WindowImplBaseTest, AltF4PostsQuitAndLeavesTheWindow) {
    Open();
    HWND hwnd = *window;
    // Alt+F4 is injected from inside the loop that RunMessageLoop runs below. That loop returns
    // only once something has posted quit.
    ScriptedSteps script({[&] {
        Screenshot(hwnd, "window-alt-f4");
        InjectKey(hwnd, SDLK_F4, KMOD_LALT);
        return true;
    }});
    RunMessageLoop();
    EXPECT_FALSE(script.TimedOut());
    // Alt+F4 must request quitting with exit code 0 and leave the window alive, unlike Escape in
    // the modal window.
    EXPECT_TRUE(MessageQueue::ForThisThread()->QuitRequested());
    EXPECT_EQ(MessageQueue::ForThisThread()->ExitCode(), 0);
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(WindowImplBaseTest, SystemCloseCommandPostsQuit) {
    Open();
    // The command is sent, not posted, so the quit request is already visible when SendMessage
    // returns, with no loop run.
    SendMessage(*window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(MessageQueue::ForThisThread()->QuitRequested());
}

TEST_F(WindowImplBaseTest, CornerRadiusComesFromTheSkin) {
    struct Case {
        const char* attribute;
        SIZE expected;
    };
    // Both an empty attribute and "0,0" give no rounding. "8,4" shows that width and height are
    // read separately rather than one value being used for both.
    const Case cases[] = {{"", {0, 0}}, {"0,0", {0, 0}}, {"6,6", {6, 6}}, {"8,4", {8, 4}}};
    for (const auto& c : cases) {
        Open(c.attribute);
        SIZE corner = GetWindowRoundCorner(*window);
        EXPECT_EQ(corner.cx, c.expected.cx) << "roundcorner=\"" << c.attribute << "\"";
        EXPECT_EQ(corner.cy, c.expected.cy) << "roundcorner=\"" << c.attribute << "\"";
        if (std::string(c.attribute) == "6,6") Screenshot(*window, "window-round-corners");
        // Each case destroys and deletes its own window and nulls the pointer, so neither the next
        // Open nor TearDown sees a stale object.
        DestroyWindow(*window);
        delete window;
        window = nullptr;
    }
}

TEST_F(WindowImplBaseTest, MissingSkinGivesAWindowWithoutControls) {
    // The path names a folder that does not exist, so there is no skin file to load.
    window = new SkinnedTestWindow(dir.path() / "nothing-here");
    // Creation still succeeds, with an explicit 200 by 100 size. The manager then has no root and
    // finds no control.
    EXPECT_NE(window->Create(nullptr, "VellTest", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 200, 100), nullptr);
    EXPECT_EQ(window->PaintManager().GetRoot(), nullptr);
    EXPECT_EQ(window->PaintManager().FindControl("btn"), nullptr);
    Pump();  // and it still runs
    Screenshot(*window, "window-without-skin");
}

// Two windows whose skin folders hold different pictures of the same name each draw their own,
// whichever was created last.
TEST_F(WindowImplBaseTest, EachWindowDrawsFromItsOwnSkinFolder) {
    // Each pane owns its own temporary folder, the red value of its picture, and its window. The
    // test deletes these windows itself, since the fixture's pointer never holds them.
    struct Pane {
        TempDir folder;
        std::uint8_t red;
        SkinnedTestWindow* window = nullptr;
    };
    Pane panes[2];
    // The two red values are far apart, so drawing from the wrong folder shows up in the first
    // channel.
    panes[0].red = 0xE0;
    panes[1].red = 0x20;
    for (Pane& pane : panes) {
        std::vector<std::uint8_t> rgba;
        // A 4 by 4 RGBA picture: 16 pixels of four bytes, each with the pane's red and the same
        // green, blue and alpha.
        for (int i = 0; i < 4 * 4; ++i) rgba.insert(rgba.end(), {pane.red, 0x40, 0x80, 0xFF});
        ASSERT_TRUE(Image(4, 4, std::move(rgba)).Save(pane.folder / "fill.png"));
        // Both skins name the same file, fill.png, so only each manager's own resource folder
        // decides which picture gets drawn.
        WriteFile(pane.folder / "test_wnd.xml",
                  R"(<Window size="60,40"><VerticalLayout bkimage="fill.png"/></Window>)");
        pane.window = new SkinnedTestWindow(pane.folder.path());
        ASSERT_NE(pane.window->Create(nullptr, "VellTest", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr);
        // Both windows exist before any pumping, so the first must keep its own folder after the
        // second has been created.
        pane.window->ShowWindow();
    }
    Pump();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panes[i].window->PaintManager().GetResourceFolder(), panes[i].folder.path().string() + "/");
        auto shot = Image::Load(Screenshot(*panes[i].window, "window-base-folder-" + std::to_string(i)));
        ASSERT_TRUE(shot);
        ASSERT_GT(shot->Width(), 30);
        ASSERT_GT(shot->Height(), 20);
        // This is the pixel at (30, 20). Rows are Width pixels of 4 bytes each, so its first byte
        // sits at (20 * Width + 30) * 4.
        const std::uint8_t* px = &shot->Pixels()[(20 * shot->Width() + 30) * 4];
        // Only red, green and blue are compared; alpha is not checked.
        EXPECT_EQ(px[0], panes[i].red);
        EXPECT_EQ(px[1], 0x40);
        EXPECT_EQ(px[2], 0x80);
    }
    for (Pane& pane : panes) {
        // Destroyed and deleted here, because the fixture never owned these windows.
        if (IsWindow(*pane.window)) DestroyWindow(*pane.window);
        delete pane.window;
    }
}
