#include <gtest/gtest.h>

#include <functional>

#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"

namespace vell {
namespace {

using test::Pump;

class ListAndKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearQuit();
        hwnd = wnd.CreateAt(0, 0);
        ASSERT_NE(hwnd, nullptr);
        list = static_cast<CListUI*>(wnd.Find("list"));
        for (int i = 0; i < 20; ++i) {
            CDialogBuilder builder;
            CControlUI* row = builder.Create("<ListContainerElement name=\"row" + std::to_string(i) +
                                                 "\" height=\"25\"><Label name=\"text" + std::to_string(i) +
                                                 "\" text=\"第" + std::to_string(i) + "行\"/></ListContainerElement>",
                                             "", nullptr, &wnd.pm);
            list->Add(row);
        }
        Pump();
        wnd.notes.clear();
    }
    void TearDown() override { test::ClearQuit(); }

    test::SkinWindow wnd{test::WindowSkin(200, 200, R"(
      <VerticalLayout>
        <HorizontalLayout height="30">
          <Edit name="e1"/><Edit name="e2"/><Button name="b" text="按钮"/>
        </HorizontalLayout>
        <List name="list" height="100" itemselectedbkcolor="#FFD6E6FF" scrollstep="25"/>
      </VerticalLayout>)")};
    HWND hwnd = nullptr;
    CListUI* list = nullptr;
};

TEST_F(ListAndKeysTest, WheelScrollsTheListUnderThePointer) {
    test::PushWheel(hwnd, 50, 80, -2);  // two notches towards the user
    Pump();
    EXPECT_EQ(list->GetScrollPos().cy, 50);
    test::PushWheel(hwnd, 50, 80, 5);
    Pump();
    EXPECT_EQ(list->GetScrollPos().cy, 0);
    // Over the edits the wheel scrolls nothing.
    test::PushWheel(hwnd, 50, 10, -1);
    Pump();
    EXPECT_EQ(list->GetScrollPos().cy, 0);
}

// The scroll bar is drawn by the list itself, in a strip no row covers: scrolling must draw it
// again even though only the rows moved.
TEST_F(ListAndKeysTest, TheScrollBarFollowsTheRows) {
    RECT pos = list->GetPos();
    RECT inset = list->GetInset();
    int x = pos.right - inset.right - 4;  // the middle of the strip
    int top = pos.top + inset.top + 5, bottom = pos.bottom - inset.bottom - 5;
    const std::uint32_t thumb = test::PixelAt(hwnd, x, top), track = test::PixelAt(hwnd, x, bottom);
    ASSERT_NE(thumb, track);

    test::PushWheel(hwnd, 50, 80, -30);  // to the end
    Pump();
    ASSERT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy);
    EXPECT_EQ(test::PixelAt(hwnd, x, bottom), thumb);
    EXPECT_EQ(test::PixelAt(hwnd, x, top), track);
    test::Screenshot(hwnd, "toolkit_list_scrolled_to_end");

    // Held, the thumb is darker until it is let go.
    test::PushMouseButton(hwnd, x, bottom, true);
    Pump();
    std::uint32_t held = test::PixelAt(hwnd, x, bottom);
    EXPECT_NE(held, thumb);
    EXPECT_NE(held, track);
    test::PushMouseButton(hwnd, x, bottom, false);
    Pump();
    EXPECT_EQ(test::PixelAt(hwnd, x, bottom), thumb);

    test::PushWheel(hwnd, 50, 80, 30);  // back to the start
    Pump();
    EXPECT_EQ(test::PixelAt(hwnd, x, top), thumb);
    EXPECT_EQ(test::PixelAt(hwnd, x, bottom), track);
}

// Every step the keys and the wheel take marks the strip of the scroll bar for drawing.
TEST_F(ListAndKeysTest, EveryScrollStepMarksTheScrollBarForDrawing) {
    RECT pos = list->GetPos();
    RECT inset = list->GetInset();
    RECT strip{pos.right - inset.right - 8, pos.top + inset.top, pos.right - inset.right, pos.bottom - inset.bottom};
    struct Case {
        const char* name;
        void (*scroll)(CContainerUI*);
        int expected;
    };
    const Case cases[] = {
        {"line down", [](CContainerUI* l) { l->LineDown(); }, 25},
        {"page down", [](CContainerUI* l) { l->PageDown(); }, 100},
        {"end", [](CContainerUI* l) { l->EndDown(); }, 400},
        {"line up", [](CContainerUI* l) { l->LineUp(); }, 375},
        {"page up", [](CContainerUI* l) { l->PageUp(); }, 300},
        {"home", [](CContainerUI* l) { l->HomeUp(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wnd.pm.TakeInvalidRect();
        c.scroll(list);
        EXPECT_EQ(list->GetScrollPos().cy, c.expected);
        RECT invalid = wnd.pm.TakeInvalidRect(), both;
        ASSERT_TRUE(IntersectRect(&both, invalid, strip));
        EXPECT_EQ(both, strip);
    }
    // Where nothing moves, nothing is drawn again.
    wnd.pm.TakeInvalidRect();
    list->HomeUp();
    EXPECT_FALSE(wnd.pm.HasInvalidRect());
}

TEST_F(ListAndKeysTest, ClickingARowSelectsItThroughItsLabel) {
    test::PushWheel(hwnd, 50, 80, -1);  // rows moved by 25
    test::PushClick(hwnd, 50, 40);      // the label of row 1 now lies at 30..55
    Pump();
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_TRUE(static_cast<CListContainerElementUI*>(list->GetItemAt(1))->IsSelected());
    EXPECT_EQ(wnd.notes, (std::vector<std::string>{"itemselect:list", "itemclick:row1"}));
    test::Screenshot(hwnd, "toolkit_list_selected");
    test::PushClick(hwnd, 50, 66);
    Pump();
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_FALSE(static_cast<CListContainerElementUI*>(list->GetItemAt(1))->IsSelected());
}

TEST_F(ListAndKeysTest, TabWalksTheFieldsAndButtons) {
    auto order = std::vector<std::string>{};
    for (int i = 0; i < 4; ++i) {
        test::PushKey(hwnd, SDLK_TAB);
        Pump();
        order.push_back(wnd.pm.GetFocus() ? wnd.pm.GetFocus()->GetName() : "");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"e1", "e2", "b", "e1"}));
    test::PushKey(hwnd, SDLK_TAB, KMOD_LSHIFT);
    test::PushKey(hwnd, SDLK_LSHIFT, KMOD_NONE, false);
    Pump();
    EXPECT_EQ(wnd.pm.GetFocus()->GetName(), "b");
}

// However the focus is asked for, a disabled control never gets it: not by code, a click, Tab or
// Shift+Tab, nor when only the layout around it is disabled; a control that is disabled while it
// has the focus loses it and takes no more keys or text.
TEST_F(ListAndKeysTest, TheFocusNeverGoesToADisabledControl) {
    CControlUI* e1 = wnd.Find("e1");
    CControlUI* e2 = wnd.Find("e2");
    CControlUI* b = wnd.Find("b");
    CControlUI* row = e1->GetParent();
    const int e2x = (e2->GetPos().left + e2->GetPos().right) / 2;
    struct Case {
        const char* what;
        CControlUI* disabled;  // disabled before the action
        std::function<void()> act;
        const char* focus;  // where the focus is afterwards
    };
    const Case cases[] = {
        {"asked by code", e2, [&] { e2->SetFocus(); }, "e1"},
        {"asked through the window", e2, [&] { wnd.pm.SetFocus(e2); }, "e1"},
        {"clicked", e2, [&] { test::PushClick(hwnd, e2x, 15); }, "e1"},
        {"tab", e2, [&] { test::PushKey(hwnd, SDLK_TAB); }, "b"},
        {"shift+tab", b,
         [&] {
             test::PushKey(hwnd, SDLK_TAB, KMOD_LSHIFT);
             test::PushKey(hwnd, SDLK_LSHIFT, KMOD_NONE, false);
         },
         "e2"},
        {"layout disabled, asked by code", row, [&] { e2->SetFocus(); }, ""},
        {"layout disabled, clicked", row, [&] { test::PushClick(hwnd, e2x, 15); }, ""},
        {"layout disabled, tab", row, [&] { test::PushKey(hwnd, SDLK_TAB); }, ""},
        {"disabled while focused, then typed into", e1,
         [&] {
             test::PushKey(hwnd, SDLK_BACKSPACE);
             test::PushText(hwnd, "x");
         },
         ""},
        {"layout disabled while focused, then typed into", row,
         [&] {
             test::PushKey(hwnd, SDLK_BACKSPACE);
             test::PushText(hwnd, "x");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (CControlUI* control : {e1, e2, b, row}) control->SetEnabled(true);
        e1->SetText("abc");
        e1->SetFocus();
        Pump();
        ASSERT_EQ(wnd.pm.GetFocus(), e1);
        wnd.notes.clear();
        c.disabled->SetEnabled(false);
        c.act();
        Pump();
        CControlUI* focus = wnd.pm.GetFocus();
        EXPECT_EQ(focus ? focus->GetName() : std::string(), c.focus);
        EXPECT_EQ(e1->GetText(), "abc");
        for (const std::string& note : wnd.notes) {
            EXPECT_NE(note, "setfocus:" + c.disabled->GetName());
            EXPECT_NE(note, "click:b");
        }
    }
    for (CControlUI* control : {e1, e2, b, row}) control->SetEnabled(true);
}

// A pre-message filter sees keys before the focused control and may keep them.
struct KeyFilter : IMessageFilterUI {
    LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM, bool& handled) override {
        if (msg == WM_KEYDOWN) seen.push_back(wParam);
        handled = msg == WM_KEYDOWN && wParam == VK_ESCAPE;
        return 0;
    }
    std::vector<WPARAM> seen;
};

TEST_F(ListAndKeysTest, PreMessageFiltersSeeKeysFirst) {
    KeyFilter filter;
    wnd.pm.AddPreMessageFilter(&filter);
    auto* e1 = static_cast<CEditUI*>(wnd.Find("e1"));
    e1->SetFocus();
    e1->SetText("abc");
    test::PushKey(hwnd, SDLK_ESCAPE);     // kept by the filter
    test::PushKey(hwnd, SDLK_BACKSPACE);  // seen, then handled by the edit
    Pump();
    EXPECT_EQ(filter.seen, (std::vector<WPARAM>{VK_ESCAPE, VK_BACK}));
    int escapes = 0;
    for (const MSG& m : wnd.messages)
        if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) ++escapes;
    EXPECT_EQ(escapes, 0);
    EXPECT_EQ(e1->GetText(), "ab");
    wnd.pm.RemovePreMessageFilter(&filter);
    test::PushKey(hwnd, SDLK_ESCAPE);
    Pump();
    EXPECT_EQ(filter.seen.size(), 2u);
}

}  // namespace
}  // namespace vell
