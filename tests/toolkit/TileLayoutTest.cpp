#include <gtest/gtest.h>

#include "toolkit/CDialogBuilder.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTileLayoutUI.h"

#include <string>

namespace vell {
namespace {

// Lays a skin's tree out in a client area of the given size, without a window.
class TileLayoutTest : public ::testing::Test {
protected:
    CTileLayoutUI* Build(const std::string& body, int w, int h) {
        CDialogBuilder builder;
        CControlUI* root = builder.Create("<Window size=\"" + std::to_string(w) + "," + std::to_string(h) + "\">" + body +
                                          "</Window>", "", nullptr, &pm);
        EXPECT_NE(root, nullptr) << builder.GetLastError();
        pm.AttachDialog(root);
        Resize(w, h);
        return static_cast<CTileLayoutUI*>(pm.FindControl("tiles"));
    }
    void Resize(int w, int h) { pm.GetRoot()->SetPos(RECT{0, 0, w, h}); }
    RECT Pos(const std::string& name) {
        CControlUI* c = pm.FindControl(name);
        EXPECT_NE(c, nullptr) << name;
        return c ? c->GetPos() : RECT{};
    }
    // Tiles named t0, t1, ... with the given extra attributes.
    static std::string Tiles(int count, const std::string& attributes = "") {
        std::string out;
        for (int i = 0; i < count; ++i) out += "<Control name=\"t" + std::to_string(i) + "\" " + attributes + "/>";
        return out;
    }
    CPaintManagerUI pm;
};

TEST_F(TileLayoutTest, SkinTagBuildsATileLayout) {
    CTileLayoutUI* tiles = Build(R"(<VerticalLayout><TileLayout name="tiles" itemsize="102,138" columns="5"/></VerticalLayout>)",
                                 600, 400);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->GetClass(), "TileLayoutUI");
    EXPECT_EQ(tiles->GetInterface("TileLayout"), tiles);
    EXPECT_NE(tiles->GetInterface("Container"), nullptr);
    EXPECT_EQ(tiles->GetItemSize().cx, 102);
    EXPECT_EQ(tiles->GetItemSize().cy, 138);
    EXPECT_EQ(tiles->GetColumns(), 5);
}

TEST_F(TileLayoutTest, RowsWrapAfterAsManyTilesAsFit) {
    struct Case {
        int width;
        int columns;
        RECT t3, t4;
    };
    // 100 x 50 tiles, 10 apart, in a container with an inset of 5.
    const Case cases[] = {
        {560, 5, {335, 5, 435, 55}, {445, 5, 545, 55}},     // 550 inside: all five in one row
        {330, 3, {5, 65, 105, 115}, {115, 65, 215, 115}},   // 320 inside: exactly three, then two
        {329, 2, {115, 65, 215, 115}, {5, 125, 105, 175}},  // one pixel short of three
        {120, 1, {5, 185, 105, 235}, {5, 245, 105, 295}},   // exactly one
        {60, 1, {5, 185, 105, 235}, {5, 245, 105, 295}},    // narrower than a tile: still one a row
    };
    CTileLayoutUI* tiles = Build("<TileLayout name=\"tiles\" inset=\"5,5,5,5\" childpadding=\"10\" itemsize=\"100,50\">" +
                                     Tiles(5) + "</TileLayout>",
                                 600, 400);
    ASSERT_NE(tiles, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Resize(c.width, 400);
        EXPECT_EQ(tiles->GetCurrentColumns(), c.columns);
        EXPECT_EQ(Pos("t0"), (RECT{5, 5, 105, 55}));
        EXPECT_EQ(Pos("t3"), c.t3);
        EXPECT_EQ(Pos("t4"), c.t4);
    }
}

TEST_F(TileLayoutTest, ColumnsShareTheWidthOrKeepTheItemWidth) {
    // Three columns without an item width: (320 - 2 gaps of 10) / 3 = 100 each; rows as tall as
    // their tallest tile.
    Build(R"(<TileLayout name="tiles" columns="3" childpadding="10">
               <Control name="a" height="40"/><Control name="b" height="60"/><Control name="c" height="30"/>
               <Control name="d" height="20"/>
             </TileLayout>)",
          320, 300);
    EXPECT_EQ(Pos("a"), (RECT{0, 0, 100, 40}));
    EXPECT_EQ(Pos("b"), (RECT{110, 0, 210, 60}));
    EXPECT_EQ(Pos("c"), (RECT{220, 0, 320, 30}));
    EXPECT_EQ(Pos("d"), (RECT{0, 70, 100, 90}));

    // A fixed column count wins over the room for more.
    pm.GetRoot()->SetAttribute("itemsize", "50,50");
    Resize(500, 300);
    EXPECT_EQ(Pos("c"), (RECT{120, 0, 170, 30}));
    EXPECT_EQ(Pos("d"), (RECT{0, 60, 50, 80}));
}

TEST_F(TileLayoutTest, HiddenTilesTakeNoPlaceAndFloatingOnesKeepTheirOwn) {
    Build(R"(<VerticalLayout>
               <Control height="20"/>
               <TileLayout name="tiles" itemsize="100,50" childpadding="10">
                 <Control name="t0"/>
                 <Control name="hidden" visible="false"/>
                 <Control name="menu" float="true" pos="150,5,210,80"/>
                 <Control name="t1" padding="4,3,0,0" width="40"/>
                 <Control name="t2"/>
               </TileLayout>
             </VerticalLayout>)",
          220, 300);
    EXPECT_EQ(Pos("t0"), (RECT{0, 20, 100, 70}));
    // t1 takes the hidden tile's cell, less its padding, at its own width.
    EXPECT_EQ(Pos("t1"), (RECT{114, 23, 154, 70}));
    EXPECT_EQ(Pos("t2"), (RECT{0, 80, 100, 130}));
    EXPECT_EQ(Pos("menu"), (RECT{150, 25, 210, 100}));

    // Shown again, it pushes the others on.
    pm.FindControl("hidden")->SetVisible(true);
    Resize(220, 300);
    EXPECT_EQ(Pos("hidden"), (RECT{110, 20, 210, 70}));
    EXPECT_EQ(Pos("t1"), (RECT{4, 83, 44, 130}));
}

TEST_F(TileLayoutTest, ScrollsOverRowsBeyondTheRoom) {
    // 215 wide holds two tiles, but not once the scroll bar takes its 8: ten rows of 50 with
    // gaps of 10 are 590 high in 100.
    CTileLayoutUI* tiles = Build("<TileLayout name=\"tiles\" vscrollbar=\"true\" itemsize=\"100,50\" childpadding=\"10\">" +
                                     Tiles(10) + "</TileLayout>",
                                 215, 100);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->GetCurrentColumns(), 1);
    EXPECT_EQ(tiles->GetScrollRange().cy, 490);
    EXPECT_EQ(Pos("t9"), (RECT{0, 540, 100, 590}));

    tiles->SetScrollPos(SIZE{0, 60});
    EXPECT_EQ(Pos("t0").top, -60);
    EXPECT_EQ(Pos("t2"), (RECT{0, 60, 100, 110}));
    EXPECT_EQ(pm.FindControl(POINT{10, 70}), pm.FindControl("t2"));
    tiles->SetScrollPos(SIZE{0, 5000});
    EXPECT_EQ(tiles->GetScrollPos().cy, 490);

    // Wide enough for two with the bar: five rows, 290 high.
    Resize(240, 100);
    EXPECT_EQ(tiles->GetCurrentColumns(), 2);
    EXPECT_EQ(tiles->GetScrollRange().cy, 190);
    EXPECT_EQ(tiles->GetScrollPos().cy, 190);

    // Everything in view: no range, and the full width again.
    Resize(240, 400);
    EXPECT_EQ(tiles->GetScrollRange().cy, 0);
    EXPECT_EQ(tiles->GetScrollPos().cy, 0);
    EXPECT_EQ(Pos("t1"), (RECT{110, 0, 210, 50}));

    // Without the scroll bar attribute the tiles are cut off, not scrolled.
    tiles->EnableScrollBar(false);
    Resize(215, 100);
    EXPECT_EQ(tiles->GetCurrentColumns(), 2);
    EXPECT_EQ(tiles->GetScrollRange().cy, 0);
}

}  // namespace
}  // namespace vell
