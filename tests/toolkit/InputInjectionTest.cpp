/*
 * Checks what injected input delivers to windows built from skins: where a click lands, how long
 * text arrives, how a held modifier is shown and where input for a destroyed window goes. Each
 * test creates SkinWindow objects, injects input through InputInjection, pumps, and reads the
 * messages each window recorded, filtered by kind with Only. SetUp and TearDown clear the quit
 * state, and TearDown also pumps so that queued input cannot reach a later test.
 */
#include "toolkit/InputInjection.h"

#include <gtest/gtest.h>

#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/WindowApi.h"

namespace vell {
namespace {

using test::Pump;

// The two skins differ in size and background colour: a 200 x 100 top-level window and an 80 x 40
// child.
const std::string kSkin = test::WindowSkin(200, 100, R"(<VerticalLayout bkcolor="#FF204060"/>)");
const std::string kChildSkin = test::WindowSkin(80, 40, R"(<VerticalLayout bkcolor="#FF406020"/>)");

class InputInjectionTest : public ::testing::Test {
protected:
    void SetUp() override { test::ClearQuit(); }
    void TearDown() override {
        // Pumping first drains any injected input still queued before the quit state is cleared.
        Pump();
        test::ClearQuit();
    }
    // Keeps the messages whose kind appears in kinds, in the order they were recorded.
    static std::vector<MSG> Only(const std::vector<MSG>& messages, std::initializer_list<UINT> kinds) {
        std::vector<MSG> out;
        for (const MSG& m : messages)
            if (std::find(kinds.begin(), kinds.end(), m.message) != kinds.end()) out.push_back(m);
        return out;
    }
};

TEST_F(InputInjectionTest, PointsAreClientCoordinatesOfTheWindowNamed) {
    test::SkinWindow top(kSkin);
    HWND hwnd = top.CreateAt(50, 60);
    test::SkinWindow child(kChildSkin);
    // The child sits at 20,30 inside the top-level window.
    HWND inner = child.CreateAt(20, 30, hwnd, WS_CHILD | WS_VISIBLE);
    ASSERT_NE(inner, nullptr);
    Pump();
    // The point is in the child's own client coordinates. The input stays pending until it is
    // pumped, as the two IsPending checks around the Pump show.
    EXPECT_TRUE(InputInjection::Click(inner, POINT{5, 6}));
    EXPECT_TRUE(InputInjection::IsPending(InputInjection::Pending::InputOnly));
    Pump();
    EXPECT_FALSE(InputInjection::IsPending(InputInjection::Pending::InputOnly));
    auto presses = Only(child.messages, {WM_LBUTTONDOWN, WM_LBUTTONUP});
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].lParam, MAKELPARAM(5, 6));
    EXPECT_EQ(presses[1].message, UINT(WM_LBUTTONUP));
    EXPECT_TRUE(Only(top.messages, {WM_LBUTTONDOWN}).empty());

    // The same point of the top-level window lies outside the child.
    top.messages.clear();
    // Relative to the top-level window, 5,6 lies above and left of the child at 20,30, so this
    // time the top window receives the press.
    InputInjection::Click(hwnd, POINT{5, 6});
    Pump();
    auto onTop = Only(top.messages, {WM_LBUTTONDOWN});
    ASSERT_EQ(onTop.size(), 1u);
    EXPECT_EQ(onTop[0].lParam, MAKELPARAM(5, 6));
}

TEST_F(InputInjectionTest, LongTextArrivesWholeInCharacters) {
    test::SkinWindow wnd(kSkin);
    HWND hwnd = wnd.CreateAt(0, 0);
    Pump();
    std::string text;
    // In UTF-8 each pair is 3 bytes for the character plus 1 for 'a'. Fifteen pairs make 60 bytes
    // but 30 characters, which is the count checked below.
    for (int i = 0; i < 15; ++i) text += "书a";  // 60 bytes: more than one text event holds
    EXPECT_TRUE(InputInjection::Text(hwnd, text));
    Pump();
    auto chars = Only(wnd.messages, {WM_CHAR});
    ASSERT_EQ(chars.size(), 30u);
    for (std::size_t i = 0; i < chars.size(); ++i)
        EXPECT_EQ(chars[i].wParam, i % 2 == 0 ? WPARAM(0x4E66) : WPARAM('a')) << i;
}

TEST_F(InputInjectionTest, ModifiersAreHeldInTheStateOrPressedAsKeys) {
    test::SkinWindow wnd(kSkin);
    HWND hwnd = wnd.CreateAt(0, 0);
    Pump();
    struct Case {
        InputInjection::Modifiers how;
        std::vector<std::pair<UINT, WPARAM>> keys;
    };
    // StateOnly sends only A's press and release. AsKeys wraps them in Ctrl down and Ctrl up. In
    // both cases Ctrl must read as held while A goes down.
    const Case cases[] = {
        {InputInjection::Modifiers::StateOnly, {{WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}}},
        {InputInjection::Modifiers::AsKeys,
         {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}, {WM_KEYUP, VK_CONTROL}}},
    };
    for (const Case& c : cases) {
        wnd.messages.clear();
        bool ctrlSeen = false;
        // Records the Ctrl state at the moment A goes down. Returning false lets the message
        // continue to be recorded.
        wnd.onMessage = [&](UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
            if (msg == WM_KEYDOWN && wParam == 'A') ctrlSeen = IsKeyDown(VK_CONTROL);
            return false;
        };
        InputInjection::KeyPress(hwnd, InputInjection::kKeyA, InputInjection::kModLeftCtrl, c.how);
        Pump();
        std::vector<std::pair<UINT, WPARAM>> got;
        for (const MSG& m : Only(wnd.messages, {WM_KEYDOWN, WM_KEYUP})) got.emplace_back(m.message, m.wParam);
        EXPECT_EQ(got, c.keys);
        EXPECT_TRUE(ctrlSeen);
    }
    // The callback captures the local ctrlSeen by reference, so it is dropped before the local
    // goes away.
    wnd.onMessage = nullptr;
}

TEST_F(InputInjectionTest, InputForAWindowThatIsGoneGoesToTheActiveWindow) {
    test::SkinWindow wnd(kSkin);
    HWND hwnd = wnd.CreateAt(0, 0);
    Pump();
    HWND gone = nullptr;
    {
        test::SkinWindow other(kSkin);
        gone = other.CreateAt(300, 0);
        Pump();
        // The HWND is destroyed, and its SkinWindow object is then left behind at the end of the
        // block.
        DestroyWindow(gone);
        Pump();
    }
    ASSERT_FALSE(IsWindow(gone));
    wnd.messages.clear();
    EXPECT_FALSE(InputInjection::HasSdlWindow(gone));
    // KeyPress reports false for the destroyed handle, yet the Escape still reaches wnd, the
    // window that remains.
    EXPECT_FALSE(InputInjection::KeyPress(gone, InputInjection::kKeyEscape));
    Pump();
    auto keys = Only(wnd.messages, {WM_KEYDOWN});
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].wParam, WPARAM(VK_ESCAPE));
    EXPECT_TRUE(IsWindow(hwnd));
}

}  // namespace
}  // namespace vell
