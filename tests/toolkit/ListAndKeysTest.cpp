#include <gtest/gtest.h>

#include "ToolkitTestKit.h"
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
