/*
 * Checks how the toolkit's layouts place controls, without any window. Build wraps a skin body in
 * a sized Window, builds it against the fixture's paint manager, attaches it and sets the root's
 * position, which lays out the whole tree. Pos then reads any named control's rectangle. The tests
 * cover sharing along an axis, floats, min and max limits, the cross axis, typed look-up, tab
 * pages and list scrolling. Two more tests, without the fixture, cover container item operations,
 * user data and attribute lists.
 */
#include <gtest/gtest.h>

#include "toolkit/CButtonUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CVerticalLayoutUI.h"

namespace vell {
namespace {

// Lays a skin's tree out in a client area of the given size, without a window.
class LayoutTest : public ::testing::Test {
protected:
    // The tree is attached to pm before SetPos, so the named look-ups in Pos can find its
    // controls. Setting the root to 0,0,w,h is what lays out every child.
    CControlUI* Build(const std::string& body, int w, int h) {
        CDialogBuilder builder;
        CControlUI* root =
            builder.Create("<Window size=\"" + std::to_string(w) + "," + std::to_string(h) + "\">" + body + "</Window>",
                           "", nullptr, &pm);
        EXPECT_NE(root, nullptr) << builder.GetLastError();
        pm.AttachDialog(root);
        root->SetPos(RECT{0, 0, w, h});
        return root;
    }
    // A missing name fails the test, but returns an empty rectangle so the remaining checks still
    // run.
    RECT Pos(const std::string& name) {
        CControlUI* c = pm.FindControl(name);
        EXPECT_NE(c, nullptr) << name;
        return c ? c->GetPos() : RECT{};
    }
    // Shared by Build and Pos. Build can be called again on the same manager, as the loop in the
    // cross-axis test does.
    CPaintManagerUI pm;
};

TEST_F(LayoutTest, VerticalGivesFixedHeightsThenSharesTheRest) {
    Build(R"(<VerticalLayout inset="10,5,10,5" childpadding="4">
               <Control name="top" height="30"/>
               <Control name="a"/>
               <Control name="hidden" height="50" visible="false"/>
               <Control name="b" padding="3,2,3,2"/>
               <Control name="narrow" height="20" width="50"/>
             </VerticalLayout>)",
          200, 200);
    // 190 high inside; 30 + 20 fixed, 3 gaps of 4, padding 4: 190 - 66 = 124 shared by a and b.
    EXPECT_EQ(Pos("top"), (RECT{10, 5, 190, 35}));
    // a starts at 35 plus the gap of 4, which gives 39, and takes half of 124, which is 62. The
    // hidden control takes neither room nor a gap, so four visible children leave three gaps.
    EXPECT_EQ(Pos("a"), (RECT{10, 39, 190, 101}));
    // b starts at 101 plus the gap of 4 plus its top padding of 2, which gives 107. Its 62 ends at
    // 169, and its left and right padding of 3 narrow it to 13..187.
    EXPECT_EQ(Pos("b"), (RECT{13, 107, 187, 169}));
    // 169 plus the bottom padding of 2 plus the gap of 4 gives 175. The fixed width of 50 keeps
    // narrow at 10..60 rather than filling across.
    EXPECT_EQ(Pos("narrow"), (RECT{10, 175, 60, 195}));
}

TEST_F(LayoutTest, HorizontalGivesFixedWidthsThenSharesTheRest) {
    Build(R"(<HorizontalLayout childpadding="10">
               <Control name="icon" width="40" height="40"/>
               <Control name="fill"/>
               <Control name="btn" width="60" padding="0,5,5,5"/>
             </HorizontalLayout>)",
          300, 50);
    EXPECT_EQ(Pos("icon"), (RECT{0, 0, 40, 40}));
    // 300 minus 40 and 60 fixed, minus btn's right padding of 5 and two gaps of 10, leaves 175, so
    // fill spans 50..225.
    EXPECT_EQ(Pos("fill"), (RECT{50, 0, 225, 50}));
    // 225 plus the gap of 10 gives 235, and the width of 60 gives 295. The padding of 5 on top,
    // bottom and right keeps btn 5 inside the band on each of those sides.
    EXPECT_EQ(Pos("btn"), (RECT{235, 5, 295, 45}));
}

TEST_F(LayoutTest, FloatingControlsSitAtTheirPositionInTheirParent) {
    Build(R"(<VerticalLayout>
               <Control name="head" height="100"/>
               <HorizontalLayout name="bar" inset="20,20,20,20">
                 <Button name="confirm" float="true" pos="122,2,191,25"/>
                 <Control name="rest"/>
               </HorizontalLayout>
             </VerticalLayout>)",
          400, 300);
    EXPECT_EQ(Pos("bar"), (RECT{0, 100, 400, 300}));
    // Floating: relative to the parent's corner, inset ignored, no room taken from the others.
    EXPECT_EQ(Pos("confirm"), (RECT{122, 102, 191, 125}));
    // rest still gets the bar's whole inner area, 400 x 200 less the inset of 20 on every side.
    EXPECT_EQ(Pos("rest"), (RECT{20, 120, 380, 280}));

    // Placed by code after applying float, the control keeps its place in later layouts.
    CControlUI* confirm = pm.FindControl("confirm");
    // After this SetPos, laying out the root again is expected to leave the rectangle exactly
    // where code put it.
    confirm->SetPos(RECT{10, 110, 42, 142});
    pm.GetRoot()->SetPos(RECT{0, 0, 400, 300});
    EXPECT_EQ(Pos("confirm"), (RECT{10, 110, 42, 142}));
}

TEST_F(LayoutTest, MinAndMaxLimitSharedSizes) {
    Build(R"(<HorizontalLayout>
               <Control name="capped" maxwidth="50"/>
               <Control name="free"/>
             </HorizontalLayout>)",
          300, 20);
    EXPECT_EQ(Pos("capped").Width(), 50);
    // free begins where the capped 50 ends and takes the rest of the 300.
    EXPECT_EQ(Pos("free").left, 50);
}

// Across the axis a child fills the room unless it asks for less, and stays within its own
// limits as far as the room allows: the same rule for rows and columns.
TEST_F(LayoutTest, BothAxesKeepAChildWithinItsLimitsAcross) {
    struct Case {
        const char* what;
        const char* child;  // attributes of the child "c"
        int across;         // its size across the layout
    };
    const Case cases[] = {
        {"fills the room", "", 60},
        {"asks for less", "@=\"20\"", 20},
        {"capped below the room", "max@=\"25\"", 25},
        {"raised to its minimum", "@=\"10\" min@=\"30\"", 30},
        {"a minimum past the room gets the room", "min@=\"90\"", 60},
        {"asks for more than the room", "@=\"90\"", 60},
    };
    for (const Case& c : cases) {
        for (bool vertical : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (vertical ? " (column)" : " (row)"));
            std::string attributes = c.child;
            const std::string crossName = vertical ? "width" : "height";
            // Every '@' becomes the cross-axis name, for example "max@" becomes "maxwidth" in a
            // column and "maxheight" in a row.
            for (size_t at; (at = attributes.find('@')) != std::string::npos;) attributes.replace(at, 1, crossName);
            const std::string layout = vertical ? "VerticalLayout" : "HorizontalLayout";
            // 60 across the axis, 100 along it, less a padding of 5 on each side across.
            Build("<" + layout + " inset=\"" + (vertical ? "5,0,5,0" : "0,5,0,5") + "\"><Control name=\"c\" " +
                      attributes + "/></" + layout + ">",
                  vertical ? 70 : 100, vertical ? 100 : 70);
            RECT rc = Pos("c");
            EXPECT_EQ(vertical ? rc.Width() : rc.Height(), c.across);
            // Even a child smaller than the room starts at the inset edge of 5.
            EXPECT_EQ(vertical ? rc.left : rc.top, 5);
            // Along the axis the lone child always gets the full 100.
            EXPECT_EQ(vertical ? rc.Height() : rc.Width(), 100);
        }
    }
}

TEST_F(LayoutTest, TypedLookupFindsAControlOnlyAsWhatItIs) {
    Build(R"(<VerticalLayout name="page">
               <Button name="ok"/>
               <Option name="choice"/>
               <List name="rows"/>
             </VerticalLayout>)",
          100, 100);
    CControlUI* ok = pm.FindControl("ok");
    EXPECT_EQ(pm.FindControlAs<CButtonUI>("ok"), ok);
    EXPECT_EQ(As<CControlUI>(ok), ok);
    EXPECT_EQ(As<COptionUI>(ok), nullptr);
    EXPECT_EQ(pm.FindControlAs<CContainerUI>("ok"), nullptr);
    // A kind is also what it is built on.
    EXPECT_EQ(pm.FindControlAs<CButtonUI>("choice"), pm.FindControl("choice"));
    EXPECT_EQ(pm.FindControlAs<CVerticalLayoutUI>("rows"), pm.FindControl("rows"));
    EXPECT_EQ(pm.FindControlAs<CContainerUI>("rows"), pm.FindControl("rows"));
    EXPECT_EQ(pm.FindControlAs<CHorizontalLayoutUI>("page"), nullptr);
    EXPECT_EQ(pm.FindControlAs<CButtonUI>("missing"), nullptr);
    EXPECT_EQ(As<CButtonUI>(nullptr), nullptr);
}

TEST_F(LayoutTest, TabLayoutShowsOnlyTheSelectedPage) {
    Build(R"(<TabLayout name="tabs" selectedid="1">
               <Control name="p0"/><Control name="p1"/><Control name="p2"/>
             </TabLayout>)",
          100, 100);
    auto* tabs = static_cast<CTabLayoutUI*>(pm.FindControl("tabs"));
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_FALSE(pm.FindControl("p0")->IsVisible());
    EXPECT_TRUE(pm.FindControl("p1")->IsVisible());
    EXPECT_TRUE(tabs->SelectItem(2));
    EXPECT_TRUE(pm.FindControl("p2")->IsVisible());
    EXPECT_FALSE(pm.FindControl("p1")->IsVisible());
    // Indexes past either end are refused, and the selection stays on 2.
    EXPECT_FALSE(tabs->SelectItem(3));
    EXPECT_FALSE(tabs->SelectItem(-1));
    EXPECT_EQ(tabs->GetCurSel(), 2);
    // Removing the selected page selects a neighbour.
    tabs->Remove(pm.FindControl("p2"));
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_TRUE(pm.FindControl("p1")->IsVisible());
}

TEST_F(LayoutTest, ListScrollsItsRowsAndHitsOnlyVisibleOnes) {
    Build(R"(<VerticalLayout><List name="list" inset="0,0,0,0"/></VerticalLayout>)", 200, 100);
    auto* list = static_cast<CListUI*>(pm.FindControl("list"));
    for (int i = 0; i < 10; ++i) {
        auto* row = new CListContainerElementUI;
        row->SetName("row" + std::to_string(i));
        row->SetFixedHeight(30);
        list->Add(row);
    }
    // The rows were added after the first layout, so the root is laid out again before any
    // positions are read.
    pm.GetRoot()->SetPos(RECT{0, 0, 200, 100});
    // 10 rows of 30 make 300, and 300 minus the visible 100 gives 200.
    EXPECT_EQ(list->GetScrollRange().cy, 200);      // 300 of rows in 100
    EXPECT_EQ(Pos("row0"), (RECT{0, 0, 192, 30}));  // the scroll bar takes its width

    list->SetScrollPos(SIZE{0, 45});
    // row2 begins at 60, and 60 minus the scroll of 45 gives 15.
    EXPECT_EQ(Pos("row2").top, 15);
    EXPECT_EQ(pm.FindControl(POINT{10, 20}), pm.FindControl("row2"));
    // row1 spans 30..60, which after the scroll of 45 becomes -15..15, so y 5 falls in its visible
    // part.
    EXPECT_EQ(pm.FindControl(POINT{10, 5}), pm.FindControl("row1"));  // its visible lower half

    list->SetScrollPos(SIZE{0, 1000});
    // Scroll positions are clamped to 0..range.
    EXPECT_EQ(list->GetScrollPos().cy, 200);
    list->SetScrollPos(SIZE{0, -3});
    EXPECT_EQ(list->GetScrollPos().cy, 0);

    EXPECT_TRUE(list->SelectItem(9));
    EXPECT_EQ(list->GetScrollPos().cy, 200);  // scrolled into view
    EXPECT_TRUE(static_cast<CListContainerElementUI*>(list->GetItemAt(9))->IsSelected());
    list->RemoveAt(9);
    EXPECT_EQ(list->GetCurSel(), -1);
    pm.GetRoot()->SetPos(RECT{0, 0, 200, 100});
    EXPECT_EQ(list->GetScrollRange().cy, 170);
    // Nine rows give 270, and 270 minus 100 gives a range of 170. The earlier position of 200 is
    // clamped down to it.
    EXPECT_EQ(list->GetScrollPos().cy, 170);
}

TEST(ContainerItemsTest, ItemOperationsKeepOrderAndRejectBadIndexes) {
    CVerticalLayoutUI box;
    auto* a = new CButtonUI;
    auto* b = new CButtonUI;
    auto* c = new CButtonUI;
    EXPECT_TRUE(box.Add(a));
    EXPECT_TRUE(box.Add(c));
    // Inserting at 1 puts b between a and c, so the order becomes a, b, c.
    EXPECT_TRUE(box.AddAt(b, 1));
    CButtonUI outside;
    // outside is a stack object. A refused add must leave it unowned, so the box never destroys
    // it.
    EXPECT_FALSE(box.AddAt(&outside, 7));  // out of range: refused, so not owned either
    EXPECT_FALSE(box.Add(a));              // already a child
    EXPECT_FALSE(box.Add(nullptr));
    EXPECT_EQ(box.GetCount(), 3);
    EXPECT_EQ(box.GetItemAt(1), b);
    EXPECT_EQ(box.GetItemIndex(c), 2);
    EXPECT_EQ(box.GetItemIndex(nullptr), -1);
    EXPECT_EQ(box.GetItemAt(3), nullptr);
    EXPECT_EQ(box.GetItemAt(-1), nullptr);
    EXPECT_EQ(b->GetParent(), &box);
    // Moving c to the front gives c, a, b. Removing b then leaves c, a, and RemoveAt(0) leaves
    // only a.
    EXPECT_TRUE(box.SetItemIndex(c, 0));
    EXPECT_EQ(box.GetItemAt(0), c);
    EXPECT_TRUE(box.Remove(b));
    EXPECT_FALSE(box.RemoveAt(5));
    EXPECT_EQ(box.GetCount(), 2);
    EXPECT_TRUE(box.RemoveAt(0));
    EXPECT_EQ(box.GetItemAt(0), a);
    box.RemoveAll();
    EXPECT_EQ(box.GetCount(), 0);

    // Without auto-destroy a removed item stays alive for its owner.
    CVerticalLayoutUI keeper;
    // Auto-destroy is turned off before the stack object kept is added, so RemoveAll must leave it
    // intact.
    keeper.SetAutoDestroy(false);
    CButtonUI kept;
    keeper.Add(&kept);
    keeper.RemoveAll();
    kept.SetText("still here");
    EXPECT_EQ(kept.GetText(), "still here");
}

TEST(ControlDataTest, UserDataTagsAndAttributeLists) {
    CButtonUI button;
    button.SetUserData("topArea");
    int record = 7;
    // The tag carries a pointer as an integer. record must stay alive for as long as the tag is
    // read back.
    button.SetTag(reinterpret_cast<UINT_PTR>(&record));
    EXPECT_EQ(button.GetUserData(), "topArea");
    EXPECT_EQ(*reinterpret_cast<int*>(button.GetTag()), 7);
    button.ApplyAttributeList(
        "name=\"yes\" text=\"是\" textcolor=\"#FFFFFFFF\" font=\"0\" float=\"true\" pos=\"76,2,145,25\" "
        "normalimage=\"msgBoxWnd\\btnNormal.png\" hotimage=\"msgBoxWnd\\btnHot.png\" "
        "pushedimage=\"msgBoxWnd\\btnPush.png\" ");
    EXPECT_EQ(button.GetName(), "yes");
    EXPECT_EQ(button.GetText(), "是");
    EXPECT_EQ(button.GetFont(), 0);
    EXPECT_TRUE(button.IsFloat());
    // With float set, pos from the list becomes the control's rectangle directly.
    EXPECT_EQ(button.GetPos(), (RECT{76, 2, 145, 25}));
    EXPECT_EQ(button.GetPushedImage(), "msgBoxWnd\\btnPush.png");
    // A malformed list changes nothing.
    button.ApplyAttributeList("name=\"no\" text=\"broken");
    EXPECT_EQ(button.GetName(), "yes");
}

}  // namespace
}  // namespace vell
