// Where the keyboard focus goes: the order Tab walks, the controls it passes over, and the
// focus given up when the focused control is hidden or leaves the window.
#include <gtest/gtest.h>

#include <functional>

#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CEditUI.h"

namespace vell {
namespace {

using test::Pump;

class FocusTest : public test::SkinWindowTest {
protected:
    FocusTest()
        : SkinWindowTest(test::WindowSkin(300, 150, R"(
      <VerticalLayout>
        <HorizontalLayout name="row" height="30">
          <Edit name="e1"/><Edit name="e2"/><Button name="b1" text="一"/>
        </HorizontalLayout>
        <VerticalLayout name="box" height="60">
          <HorizontalLayout name="nested" height="30">
            <Edit name="e3"/><Label name="label" text="标签"/><Button name="b2" keyboard="false" text="二"/>
          </HorizontalLayout>
          <Edit name="e4"/>
        </VerticalLayout>
        <Option name="opt" text="选项"/>
      </VerticalLayout>)")) {}

    std::string FocusName() {
        CControlUI* focus = wnd.pm.GetFocus();
        return focus ? focus->GetName() : "";
    }
    // The focus after each of `count` presses of Tab (or Shift+Tab).
    std::vector<std::string> Walk(int count, bool back = false) {
        std::vector<std::string> seen;
        for (int i = 0; i < count; ++i) {
            test::PushKey(hwnd, SDLK_TAB, back ? KMOD_LSHIFT : KMOD_NONE);
            if (back) test::PushKey(hwnd, SDLK_LSHIFT, KMOD_NONE, false);
            Pump();
            seen.push_back(FocusName());
        }
        return seen;
    }
    void ShowAndEnableAll() {
        for (const char* name : {"row", "e1", "e2", "b1", "box", "nested", "e3", "label", "b2", "e4", "opt"}) {
            wnd.Find(name)->SetVisible(true);
            wnd.Find(name)->SetEnabled(true);
        }
        wnd.pm.SetFocus(nullptr);
        Pump();
        wnd.notes.clear();
    }
};

// Tab walks fields and buttons in the order of the skin, nested layouts included, and wraps;
// labels and keyboard-disabled buttons are never on the way, nor is anything hidden or
// disabled, alone or with its layout.
TEST_F(FocusTest, TabWalksTheSkinOrderPastWhatCannotTakeTheFocus) {
    struct Case {
        const char* what;
        std::vector<const char*> hidden, disabled;
        std::vector<std::string> forward, back;
    };
    const Case cases[] = {
        {"everything shown", {}, {}, {"e1", "e2", "b1", "e3", "e4", "opt", "e1"}, {"opt", "e4", "e3", "b1"}},
        {"a hidden edit", {"e2"}, {}, {"e1", "b1", "e3", "e4", "opt", "e1"}, {"opt", "e4", "e3", "b1", "e1", "opt"}},
        {"a disabled button", {}, {"b1"}, {"e1", "e2", "e3", "e4"}, {"opt", "e4", "e3", "e2"}},
        {"a hidden nested layout", {"nested"}, {}, {"e1", "e2", "b1", "e4", "opt"}, {"opt", "e4", "b1"}},
        {"a hidden outer layout", {"box"}, {}, {"e1", "e2", "b1", "opt", "e1"}, {"opt", "b1", "e2"}},
        {"a disabled outer layout", {}, {"box"}, {"e1", "e2", "b1", "opt", "e1"}, {"opt", "b1", "e2"}},
        {"one control left", {"row", "box"}, {}, {"opt", "opt"}, {"opt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowAndEnableAll();
        for (const char* name : c.hidden) wnd.Find(name)->SetVisible(false);
        for (const char* name : c.disabled) wnd.Find(name)->SetEnabled(false);
        Pump();
        EXPECT_EQ(Walk(static_cast<int>(c.forward.size())), c.forward);
        wnd.pm.SetFocus(nullptr);
        EXPECT_EQ(Walk(static_cast<int>(c.back.size()), true), c.back);
    }
    ShowAndEnableAll();
}

// Nothing that can take no keys has the focus: with every field hidden Tab finds nothing, and
// the focus stays where it was when there is nowhere else to go.
TEST_F(FocusTest, TabWithNothingToFocusLeavesTheFocusAlone) {
    for (const char* name : {"row", "box", "opt"}) wnd.Find(name)->SetVisible(false);
    Pump();
    EXPECT_EQ(Walk(2), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(wnd.notes.empty());
    wnd.Find("opt")->SetVisible(true);
    Pump();
    wnd.Find("opt")->SetFocus();
    EXPECT_EQ(Walk(1), (std::vector<std::string>{"opt"}));
}

// The focused control gives the focus up, with "killfocus", when it is hidden (itself or any
// layout around it) or removed from the window, whether the container deletes it or keeps it
// for its owner; what is typed next goes nowhere.
TEST_F(FocusTest, TheFocusIsGivenUpWhenTheFocusedControlGoesAway) {
    struct Case {
        const char* what;
        const char* focused;
        std::function<void()> act;
        bool deleted;  // the focused control no longer exists afterwards
    };
    auto* box = static_cast<CContainerUI*>(wnd.Find("box"));
    auto* nested = static_cast<CContainerUI*>(wnd.Find("nested"));
    const Case cases[] = {
        {"hidden", "e3", [&] { wnd.Find("e3")->SetVisible(false); }, false},
        {"its layout hidden", "e3", [&] { nested->SetVisible(false); }, false},
        {"the layout around its layout hidden", "e3", [&] { box->SetVisible(false); }, false},
        // These delete what they remove, so each takes controls no later case uses.
        {"removed", "e4", [&] { box->Remove(wnd.Find("e4")); }, true},
        {"every item of its layout removed", "e1", [&] { static_cast<CContainerUI*>(wnd.Find("row"))->RemoveAll(); },
         true},
        {"its layout removed", "e3", [&] { box->Remove(nested); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* edit = static_cast<CEditUI*>(wnd.Find(c.focused));
        ASSERT_NE(edit, nullptr);
        edit->SetText("ab");
        edit->SetFocus();
        Pump();
        ASSERT_EQ(FocusName(), c.focused);
        wnd.notes.clear();
        c.act();
        Pump();
        EXPECT_EQ(wnd.pm.GetFocus(), nullptr);
        EXPECT_EQ(wnd.notes, (std::vector<std::string>{std::string("killfocus:") + c.focused}));
        if (!c.deleted) {
            EXPECT_FALSE(edit->IsFocused());
            test::PushText(hwnd, "x");
            test::PushKey(hwnd, SDLK_BACKSPACE);
            Pump();
            EXPECT_EQ(edit->GetText(), "ab");
        }
        if (c.deleted) continue;
        // Shown again for the next case.
        for (CControlUI* control : {static_cast<CControlUI*>(box), static_cast<CControlUI*>(nested), wnd.Find("e3")})
            control->SetVisible(true);
        Pump();
    }
}

// Without auto-destroy the container hands a removed focused control back to its owner
// unfocused: it draws no caret and takes no text when it is added again.
TEST_F(FocusTest, AControlKeptByItsOwnerLeavesUnfocused) {
    auto* box = static_cast<CContainerUI*>(wnd.Find("box"));
    auto* e4 = static_cast<CEditUI*>(wnd.Find("e4"));
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "RemoveAll" : "Remove");
        box->SetAutoDestroy(false);
        e4->SetFocus();
        Pump();
        ASSERT_EQ(FocusName(), "e4");
        wnd.notes.clear();
        CControlUI* nested = wnd.Find("nested");
        if (all) box->RemoveAll();
        else box->Remove(e4);
        EXPECT_EQ(wnd.pm.GetFocus(), nullptr);
        EXPECT_FALSE(e4->IsFocused());
        EXPECT_EQ(e4->GetManager(), nullptr);
        EXPECT_EQ(wnd.notes, (std::vector<std::string>{"killfocus:e4"}));
        box->SetAutoDestroy(true);
        if (all) box->Add(nested);
        box->Add(e4);
        Pump();
        EXPECT_FALSE(e4->IsFocused());
        test::PushText(hwnd, "x");
        Pump();
        EXPECT_EQ(e4->GetText(), "");
    }
}

}  // namespace
}  // namespace vell
