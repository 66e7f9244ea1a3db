// What the window system asks the window manager for each top-level window (the owner it stays
// with, dialog or not, modal, in the taskbar or not, the icon), and how a modal window keeps the
// keyboard against its owner. Without a display nothing reaches a window manager, so the checks
// read what the window system recorded as asked; tests/e2e/window-manager.sh checks the same
// under a real one.
#include <gtest/gtest.h>

#include "platform/Image.h"
#include "platform/MessageQueue.h"
#include "support/platform/TempDir.h"
#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/CEditUI.h"
#include "toolkit/WindowApi.h"

namespace vell {
namespace {

using test::Pump;
using test::TempDir;
using test::WriteFile;

const std::string kPlainSkin =
    test::WindowSkin(200, 100, R"(<VerticalLayout><Button name="btn" text="按钮"/></VerticalLayout>)");
const std::string kEditSkin = test::WindowSkin(
    300, 120, R"(<VerticalLayout><Edit name="field" height="30"/><Button name="btn" text="按钮"/></VerticalLayout>)");

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override { test::ClearQuit(); }
    void TearDown() override {
        Pump();
        test::ClearQuit();
    }
};

// A modal window over `owner` that runs `whileUp` on its first timer tick (inside its modal
// loop), then closes with the code `whileUp` gives.
UINT RunModalOver(HWND owner, const std::function<UINT(test::SkinWindow&)>& whileUp) {
    test::SkinWindow modal(kPlainSkin);
    bool ran = false;
    modal.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
        if (msg != WM_TIMER || ran) return false;
        ran = true;
        KillTimer(modal.GetHWND(), 1);
        modal.Close(whileUp(modal));
        return true;
    };
    EXPECT_NE(modal.Create(owner, "modal", WS_POPUP, 0, 20, 20, CW_USEDEFAULT, CW_USEDEFAULT), nullptr);
    SetTimer(modal.GetHWND(), 1, 5);
    UINT result = modal.ShowModal();
    EXPECT_TRUE(ran);
    return result;
}

TEST_F(WindowManagerTest, AWindowOwnedByAShownWindowIsItsDialogOutOfTheTaskbar) {
    enum Owner { None, Shown, ShownThroughChild, Hidden };
    struct Case {
        const char* what;
        Owner owner;
        bool markedDialog;
        DWORD exStyle;
        bool transient, dialog, skipTaskbar;
    };
    const Case cases[] = {
        {"alone", None, false, 0, false, false, false},
        {"alone, marked a dialog", None, true, 0, false, true, false},
        {"a tool window", None, false, WS_EX_TOOLWINDOW, false, false, true},
        {"owned by a shown window", Shown, false, 0, true, true, true},
        {"owned through a child window", ShownThroughChild, false, 0, true, true, true},
        // A login window over the hidden main window is the only window on the screen.
        {"owner hidden", Hidden, false, 0, false, false, false},
        {"owner hidden, marked a dialog", Hidden, true, 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::SkinWindow owner(kPlainSkin), child(kPlainSkin), wnd(kPlainSkin);
        HWND ownerHwnd = owner.CreateAt(0, 0, nullptr, c.owner == Hidden ? WS_POPUP : WS_VISIBLE | WS_POPUP);
        HWND childHwnd = child.CreateAt(10, 10, ownerHwnd, WS_CHILD | WS_VISIBLE);
        ASSERT_NE(childHwnd, nullptr);
        HWND parent = c.owner == None ? nullptr : c.owner == ShownThroughChild ? childHwnd : ownerHwnd;
        ASSERT_NE(wnd.Create(parent, "wnd", WS_POPUP, c.exStyle, 20, 20, CW_USEDEFAULT, CW_USEDEFAULT), nullptr);
        if (c.markedDialog) {
            EXPECT_TRUE(SetWindowDialog(wnd.GetHWND(), true));
        }
        ShowWindow(wnd.GetHWND(), SW_SHOW);
        WindowManagerHints hints = GetWindowManagerHints(wnd.GetHWND());
        EXPECT_EQ(hints.owner, c.transient ? ownerHwnd : nullptr);
        EXPECT_EQ(hints.dialog, c.dialog);
        EXPECT_EQ(hints.skipTaskbar, c.skipTaskbar);
        EXPECT_FALSE(hints.modal);
        // Child windows are no windows of the window manager.
        EXPECT_EQ(GetWindowManagerHints(childHwnd).owner, nullptr);
        EXPECT_FALSE(SetWindowDialog(childHwnd, true));
    }
}

TEST_F(WindowManagerTest, AWindowIsModalForTheWindowManagerWhileItsModalLoopRuns) {
    test::SkinWindow owner(kPlainSkin);
    HWND ownerHwnd = owner.CreateAt(0, 0);
    WindowManagerHints during;
    bool ownerEnabled = true;
    UINT result = RunModalOver(ownerHwnd, [&](test::SkinWindow& modal) {
        during = GetWindowManagerHints(modal.GetHWND());
        ownerEnabled = IsWindowEnabled(ownerHwnd);
        return 7u;
    });
    EXPECT_EQ(result, 7u);
    EXPECT_TRUE(during.modal);
    EXPECT_TRUE(during.dialog);
    EXPECT_EQ(during.owner, ownerHwnd);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_FALSE(GetWindowManagerHints(ownerHwnd).modal);

    // A window that is no dialog (a login window alone on the screen) runs its loop without
    // being called modal.
    test::SkinWindow alone(kPlainSkin);
    ASSERT_NE(alone.Create(nullptr, "alone", WS_POPUP, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT), nullptr);
    WindowManagerHints aloneHints;
    SetTimer(alone.GetHWND(), 1, 5);
    alone.onMessage = [&](UINT msg, WPARAM, LPARAM, LRESULT&) {
        if (msg != WM_TIMER) return false;
        KillTimer(alone.GetHWND(), 1);
        aloneHints = GetWindowManagerHints(alone.GetHWND());
        alone.Close(2);
        return true;
    };
    EXPECT_EQ(alone.ShowModal(), 2u);
    EXPECT_FALSE(aloneHints.modal);
    EXPECT_FALSE(aloneHints.dialog);

    // A loop that the quit request ended leaves the window, no longer modal.
    test::SkinWindow modal(kPlainSkin);
    ASSERT_NE(modal.Create(ownerHwnd, "modal", WS_POPUP, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT), nullptr);
    PostQuitMessage(0);
    EXPECT_EQ(modal.ShowModal(), static_cast<UINT>(-1));
    EXPECT_TRUE(IsWindow(modal.GetHWND()));
    EXPECT_FALSE(GetWindowManagerHints(modal.GetHWND()).modal);
}

// The window manager may let the owner have the keyboard or raise it on a click while its modal
// window runs; keys still reach the modal window, and a click brings it back with the keyboard.
TEST_F(WindowManagerTest, InputForAnOwnerHeldByAModalWindowGoesToTheModalWindow) {
    test::SkinWindow owner(kPlainSkin);
    HWND ownerHwnd = owner.CreateAt(0, 0);
    UINT result = RunModalOver(ownerHwnd, [&](test::SkinWindow& modal) {
        HWND modalHwnd = modal.GetHWND();
        owner.messages.clear();
        // The window manager gave the owner the focus: it hands it on.
        test::PushWindowEvent(ownerHwnd, SDL_WINDOWEVENT_FOCUS_GAINED);
        Pump();
        EXPECT_EQ(GetFocusWindow(), modalHwnd);
        // A click on the owner, beside the modal window, is no click of the owner's.
        test::PushClick(ownerHwnd, 5, 5);
        Pump();
        EXPECT_FALSE(owner.Received(WM_LBUTTONDOWN));
        EXPECT_EQ(GetFocusWindow(), modalHwnd);
        EXPECT_EQ(WindowFromPoint(POINT{30, 30}), modalHwnd);
        // Keys sent to the owner's window go to the modal window.
        modal.messages.clear();
        test::PushKey(ownerHwnd, SDLK_ESCAPE);
        Pump();
        EXPECT_TRUE(modal.Received(WM_KEYDOWN));
        EXPECT_FALSE(owner.Received(WM_KEYDOWN));
        return 3u;
    });
    EXPECT_EQ(result, 3u);
    // Without a modal window the owner's keys are its own again.
    owner.messages.clear();
    test::PushKey(ownerHwnd, SDLK_ESCAPE);
    Pump();
    EXPECT_TRUE(owner.Received(WM_KEYDOWN));
}

// The keyboard moves into the modal window and comes back to the window, and the control, that
// had it: a field of the owner, or of a child window of the owner.
TEST_F(WindowManagerTest, TheKeyboardComesBackToTheControlThatHadItWhenTheModalWindowCloses) {
    for (bool inChild : {false, true}) {
        SCOPED_TRACE(inChild ? "field in a child window" : "field in the owner");
        test::SkinWindow owner(kEditSkin), child(kEditSkin);
        HWND ownerHwnd = owner.CreateAt(0, 0);
        HWND childHwnd = child.CreateAt(0, 0, ownerHwnd, WS_CHILD | WS_VISIBLE);
        ASSERT_NE(childHwnd, nullptr);
        if (!inChild) ShowWindow(childHwnd, SW_HIDE);
        test::SkinWindow& holder = inChild ? child : owner;
        HWND holderHwnd = holder.GetHWND();
        CControlUI* field = holder.Find("field");
        // A click in the field gives it the keyboard, as a person does.
        Pump();
        test::PushClick(ownerHwnd, 50, 15);
        Pump();
        ASSERT_EQ(GetFocusWindow(), holderHwnd);
        ASSERT_EQ(holder.pm.GetFocus(), field);

        RunModalOver(ownerHwnd, [&](test::SkinWindow& modal) {
            EXPECT_EQ(GetFocusWindow(), modal.GetHWND());
            test::PushText(ownerHwnd, "x");
            Pump();
            return 1u;
        });
        EXPECT_EQ(GetFocusWindow(), holderHwnd);
        EXPECT_EQ(holder.pm.GetFocus(), field);
        test::PushText(ownerHwnd, "y");
        Pump();
        EXPECT_EQ(field->GetText(), "y");
    }
}

TEST_F(WindowManagerTest, EveryTopLevelWindowShowsTheIconInEverySizeGiven) {
    TempDir dir;
    std::vector<std::string> files;
    for (int size : {48, 16, 32}) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0x80);
        std::string file = (dir / ("icon" + std::to_string(size) + ".png")).string();
        ASSERT_TRUE(Image(size, size, std::move(rgba)).Save(file));
        files.push_back(file);
    }
    WriteFile(dir / "broken.png", "no picture");
    files.push_back((dir / "broken.png").string());
    files.push_back((dir / "missing.png").string());

    test::SkinWindow before(kPlainSkin), child(kPlainSkin), after(kPlainSkin);
    HWND beforeHwnd = before.CreateAt(0, 0);
    HWND childHwnd = child.CreateAt(0, 0, beforeHwnd, WS_CHILD | WS_VISIBLE);
    EXPECT_TRUE(GetWindowManagerHints(beforeHwnd).icons.empty());
    EXPECT_EQ(SetApplicationIcon(files), 3);
    HWND afterHwnd = after.CreateAt(0, 0);
    auto sizes = [](HWND hwnd) {
        std::vector<std::pair<int, int>> out;
        for (SIZE s : GetWindowManagerHints(hwnd).icons) out.emplace_back(s.cx, s.cy);
        return out;
    };
    const std::vector<std::pair<int, int>> expected{{16, 16}, {32, 32}, {48, 48}};
    EXPECT_EQ(sizes(beforeHwnd), expected);
    EXPECT_EQ(sizes(afterHwnd), expected);
    EXPECT_TRUE(GetWindowManagerHints(childHwnd).icons.empty());

    // Nothing readable leaves the windows without an icon, as before.
    EXPECT_EQ(SetApplicationIcon({(dir / "broken.png").string()}), 0);
    EXPECT_TRUE(GetWindowManagerHints(beforeHwnd).icons.empty());
}

}  // namespace
}  // namespace vell
