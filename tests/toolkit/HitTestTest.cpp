// Which control a point lands on: floating children over the layout, the topmost of
// overlapping floats, hidden and mouse-disabled controls, containers that keep the mouse from
// their children, and nesting. What FindControl says here is what a click reaches.
#include <gtest/gtest.h>

#include <functional>

#include "support/toolkit/ToolkitTestKit.h"

namespace vell {
namespace {

using test::Pump;

// The fixture window is built from the skin below, and every case asks the window's paint manager
// for the control under a point given in client pixels.
class HitTestTest : public test::SkinWindowTest {
protected:
    // 300 x 200: a top band of 100 with floats over a button and a filler, a bottom band
    // (inset 10) with nested layouts.
    HitTestTest()
        : SkinWindowTest(test::WindowSkin(300, 200, R"(
      <VerticalLayout name="root">
        <HorizontalLayout name="top" height="100">
          <Button name="under" width="150"/>
          <Control name="filler"/>
          <Button name="floatA" float="true" pos="100,10,200,60"/>
          <Button name="floatB" float="true" pos="150,30,250,90"/>
          <Label name="glass" float="true" pos="0,0,50,50" mouse="false"/>
          <Button name="hiddenFloat" float="true" pos="260,0,300,50" visible="false"/>
          <Button name="overhang" float="true" pos="280,80,340,140"/>
        </HorizontalLayout>
        <VerticalLayout name="bottom" inset="10,10,10,10">
          <HorizontalLayout name="inner" height="40">
            <Button name="deep" width="60"/>
            <VerticalLayout name="passive" mousechild="false">
              <Button name="shielded"/>
            </VerticalLayout>
            <VerticalLayout name="seeThrough" mouse="false" width="60">
              <Button name="reachable" height="20"/>
            </VerticalLayout>
          </HorizontalLayout>
          <HorizontalLayout name="hiddenRow" height="30" visible="false"><Button name="hiddenChild"/></HorizontalLayout>
          <Control name="rest"/>
        </VerticalLayout>
      </VerticalLayout>)")) {}

    // Gives the name of the hit control, or "(none)" when FindControl returns null, so a miss is
    // compared like any other name.
    std::string At(int x, int y) {
        CControlUI* c = wnd.pm.FindControl(POINT{x, y});
        return c ? c->GetName() : "(none)";
    }
};

TEST_F(HitTestTest, APointFindsTheTopmostControlThatTakesTheMouse) {
    struct Case {
        const char* what;
        int x, y;
        const char* expected;
    };
    // For 285,120: overhang's pos reaches y 140, but the top band ends at 100. The point therefore
    // falls to the bottom band, at x 285 in seeThrough and y 120 in reachable.
    const Case cases[] = {
        {"a float over a laid-out button", 120, 20, "floatA"},
        {"where two floats overlap, the later one, drawn on top", 175, 45, "floatB"},
        {"the earlier float where only it lies", 175, 15, "floatA"},
        {"the later float where only it lies", 240, 80, "floatB"},
        {"a mouse-disabled float lets the point through", 20, 20, "under"},
        {"a hidden float lets the point through", 280, 20, "filler"},
        {"a float inside its parent", 285, 95, "overhang"},
        {"a float's part outside its parent is not there", 285, 120, "reachable"},
        {"a button two layouts deep", 40, 120, "deep"},
        {"a layout that keeps the mouse from its children", 100, 120, "passive"},
        {"a child of a mouse-disabled layout", 250, 120, "reachable"},
        {"beside it, the mouse-disabled layout passes to its parent", 250, 140, "inner"},
        {"a hidden row takes no room", 100, 160, "rest"},
        {"the inset belongs to the layout", 5, 150, "bottom"},
        {"outside the window", 305, 50, "(none)"},
    };
    // The streamed text names the failing case, because all cases share one assertion line.
    for (const Case& c : cases) EXPECT_EQ(At(c.x, c.y), c.expected) << c.what;
}

TEST_F(HitTestTest, HidingOrDisablingTheMouseChangesWhatIsHit) {
    struct Case {
        const char* what;
        const char* changed;
        // One callback serves both kinds of change, so each case can make its change and then undo
        // it with the same function.
        std::function<void(CControlUI*, bool)> set;  // false: the change, true: undone
        int x, y;
        const char* before;
        const char* after;
    };
    auto visible = [](CControlUI* c, bool on) { c->SetVisible(on); };
    auto mouse = [](CControlUI* c, bool on) { c->SetMouseEnabled(on); };
    // For the hidden band: the top takes no room, so bottom starts at y 0 and inner lies at y
    // 10..50. The point 120,20 then lands in passive, at x 70..230.
    const Case cases[] = {
        {"the top float hidden uncovers the one below", "floatB", visible, 175, 45, "floatB", "floatA"},
        {"the top float mouse-disabled uncovers the one below", "floatB", mouse, 175, 45, "floatB", "floatA"},
        {"a hidden layout hides its children", "inner", visible, 40, 120, "deep", "rest"},
        {"a hidden band hides its floats", "top", visible, 120, 20, "floatA", "passive"},
        {"a mouse-disabled button lets the layout have it", "deep", mouse, 40, 120, "deep", "inner"},
    };
    // Each case checks the point before, after the change and after the undo. Cases share one
    // window, so every case must leave the tree as it found it for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CControlUI* control = wnd.Find(c.changed);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(At(c.x, c.y), c.before);
        c.set(control, false);
        // The change is pumped through before the point is tested again.
        Pump();
        EXPECT_EQ(At(c.x, c.y), c.after);
        c.set(control, true);
        Pump();
        EXPECT_EQ(At(c.x, c.y), c.before);
    }
}

// A click goes where the point test says: through the glass to the button below, to the top
// float only, and nowhere for a button its layout keeps the mouse from.
TEST_F(HitTestTest, ClicksReachTheControlThePointFinds) {
    struct Case {
        int x, y;
        std::vector<std::string> clicks;
    };
    // At 100,120 no click is expected: passive keeps the mouse from shielded, and passive itself
    // reports no click note.
    const Case cases[] = {
        {20, 20, {"click:under"}},       {175, 45, {"click:floatB"}}, {175, 15, {"click:floatA"}}, {100, 120, {}},
        {250, 120, {"click:reachable"}},
    };
    for (const Case& c : cases) {
        // Notes are cleared per case, so each list holds only what that one click produced.
        wnd.notes.clear();
        test::PushClick(hwnd, c.x, c.y);
        Pump();
        std::vector<std::string> clicks;
        for (const std::string& note : wnd.notes)
            if (note.rfind("click:", 0) == 0) clicks.push_back(note);
        EXPECT_EQ(clicks, c.clicks) << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace vell
