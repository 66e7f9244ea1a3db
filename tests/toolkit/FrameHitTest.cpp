// What the window system is told of a press on a top-level window before the program sees it
// (SDL's hit test, which lets the window manager or Wayland compositor move and size the
// window), and where pointer input goes when top-level windows overlap in the program's idea of
// positions: under Wayland every window may seem to lie at the same place, since no client
// learns where the compositor put its windows.
#include <gtest/gtest.h>

#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/WindowApi.h"
#include "toolkit/WindowSystem.h"

namespace vell {
namespace {

using test::Pump;

const std::string kSkin = test::WindowSkin(200, 100, R"(<VerticalLayout bkcolor="#FF204060"/>)");
const std::string kChildSkin = test::WindowSkin(60, 20, R"(<VerticalLayout bkcolor="#FF406020"/>)");

// A frame of the window's own: a 4-pixel size box, a caption band of 30 above the client area.
LRESULT FrameAnswer(POINT client) {
    bool left = client.x < 4, right = client.x >= 196, top = client.y < 4, bottom = client.y >= 96;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return client.y < 30 ? HTCAPTION : HTCLIENT;
}

class FrameHitTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearQuit();
        hwnd = wnd.CreateAt(40, 50);
        ASSERT_NE(hwnd, nullptr);
        // The window answers from the screen point it is given, as WindowImplBase does.
        wnd.onMessage = [this](UINT msg, WPARAM, LPARAM lParam, LRESULT& result) {
            if (msg != WM_NCHITTEST) return false;
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(hwnd, &pt);
            result = FrameAnswer(pt);
            return true;
        };
        Pump();
    }
    void TearDown() override {
        Pump();
        test::ClearQuit();
    }

    test::SkinWindow wnd{kSkin};
    HWND hwnd = nullptr;
};

TEST_F(FrameHitTest, TheFrameAnswersBecomeMovesAndResizes) {
    struct Case {
        const char* what;
        POINT at;
        int expected;
    };
    const Case cases[] = {
        {"caption band", {100, 15}, SDL_HITTEST_DRAGGABLE},
        {"client area", {100, 60}, SDL_HITTEST_NORMAL},
        {"top left corner", {1, 1}, SDL_HITTEST_RESIZE_TOPLEFT},
        {"top edge", {100, 2}, SDL_HITTEST_RESIZE_TOP},
        {"top right corner", {198, 1}, SDL_HITTEST_RESIZE_TOPRIGHT},
        {"right edge", {198, 60}, SDL_HITTEST_RESIZE_RIGHT},
        {"bottom right corner", {198, 98}, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
        {"bottom edge", {100, 98}, SDL_HITTEST_RESIZE_BOTTOM},
        {"bottom left corner", {1, 98}, SDL_HITTEST_RESIZE_BOTTOMLEFT},
        {"left edge", {1, 60}, SDL_HITTEST_RESIZE_LEFT},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, c.at), c.expected) << c.what;
}

TEST_F(FrameHitTest, WhatTakesItsOwnClicksKeepsThePress) {
    // A child window in the caption band is all client area.
    test::SkinWindow child(kChildSkin);
    HWND inner = child.CreateAt(100, 5, hwnd, WS_CHILD | WS_VISIBLE);
    ASSERT_NE(inner, nullptr);
    Pump();
    EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, POINT{120, 15}), SDL_HITTEST_NORMAL);
    EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, POINT{50, 15}), SDL_HITTEST_DRAGGABLE);
    // Child windows and dead handles have no frame.
    EXPECT_EQ(WindowSystem::FrameHitAt(inner, POINT{10, 10}), SDL_HITTEST_NORMAL);
    EXPECT_EQ(WindowSystem::FrameHitAt(nullptr, POINT{50, 15}), SDL_HITTEST_NORMAL);

    // A window that takes no input is moved by nobody: a modal window holds it.
    EnableWindow(hwnd, false);
    EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, POINT{50, 15}), SDL_HITTEST_NORMAL);
    EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, POINT{1, 1}), SDL_HITTEST_NORMAL);
    EnableWindow(hwnd, true);
    EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, POINT{50, 15}), SDL_HITTEST_DRAGGABLE);
}

TEST_F(FrameHitTest, AnotherWindowAtTheSamePlaceChangesNothing) {
    test::SkinWindow other(kSkin);
    HWND over = other.CreateAt(40, 50);
    ASSERT_NE(over, nullptr);
    Pump();
    ASSERT_EQ(WindowFromPoint(POINT{140, 65}), over);
    EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, POINT{100, 15}), SDL_HITTEST_DRAGGABLE);
    EXPECT_EQ(WindowSystem::FrameHitAt(hwnd, POINT{1, 1}), SDL_HITTEST_RESIZE_TOPLEFT);
}

TEST(OverlappingWindows, PointerInputGoesIntoTheEventsOwnWindow) {
    test::ClearQuit();
    test::SkinWindow below(kSkin);
    HWND belowHwnd = below.CreateAt(40, 50);
    test::SkinWindow child(kChildSkin);
    HWND inner = child.CreateAt(20, 30, belowHwnd, WS_CHILD | WS_VISIBLE);
    // Shown later, so on top at the same place.
    test::SkinWindow above(kSkin);
    HWND aboveHwnd = above.CreateAt(40, 50);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(aboveHwnd, nullptr);
    Pump();
    ASSERT_EQ(DeepestWindowFromPoint(POINT{65, 85}), aboveHwnd);

    // The event names the lower window's SDL window: its child window under the point gets it.
    test::PushClick(belowHwnd, 25, 35);
    test::PushWheel(belowHwnd, 25, 35, 1);
    Pump();
    EXPECT_TRUE(child.Received(WM_LBUTTONDOWN));
    EXPECT_TRUE(child.Received(WM_LBUTTONUP));
    EXPECT_TRUE(child.Received(WM_MOUSEWHEEL));
    EXPECT_FALSE(above.Received(WM_LBUTTONDOWN));
    EXPECT_FALSE(below.Received(WM_LBUTTONDOWN));

    // Beside the child window the lower window itself.
    test::PushClick(belowHwnd, 150, 80);
    Pump();
    EXPECT_TRUE(below.Received(WM_LBUTTONDOWN));
    EXPECT_FALSE(above.Received(WM_LBUTTONDOWN));
    Pump();
    test::ClearQuit();
}

}  // namespace
}  // namespace vell
