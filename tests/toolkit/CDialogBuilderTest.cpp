/*
 * Tests CDialogBuilder, which turns skin XML, given inline or as a file below the paint manager's
 * resource path, into a control tree and stores the window attributes and fonts in a
 * CPaintManagerUI. One skin covers attribute parsing, Default entries, fonts, unknown classes and
 * a callback that supplies custom classes. Further tests cover backslash file names, failures that
 * return nullptr with a reason in GetLastError, and attaching the built tree under a given parent.
 * The resource path is process-wide, so the fixture saves it in SetUp and restores it in TearDown.
 */
#include <gtest/gtest.h>

#include "support/platform/TempDir.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CProgressUI.h"

namespace vell {
namespace {

// Each test gets a fresh paint manager, and the shared resource path is put back after every test.
class CDialogBuilderTest : public ::testing::Test {
protected:
    void SetUp() override { oldPath_ = CPaintManagerUI::GetResourcePath(); }
    void TearDown() override { CPaintManagerUI::SetResourcePath(oldPath_); }
    std::string oldPath_;
    CPaintManagerUI pm;
};

// The skin gives two fonts, with font 3 as the default. A Default entry gives every Button a text
// colour and height. The root holds one class the builder does not know (Mystery) and one that
// only the callback supplies (Custom).
constexpr const char* kSkin = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="400,300" caption="0,0,0,32" sizebox="4,5,6,7" roundcorner="8,8" mininfo="200,100">
  <Font id="0" name="WenQuanYi Micro Hei" size="12"/>
  <Font id="3" name="WenQuanYi Micro Hei" size="16" bold="true" default="true"/>
  <Default name="Button" value="textcolor=&quot;#FF112233&quot; height=&quot;30&quot;"/>
  <VerticalLayout name="root" bkcolor="#FFF0F0F0" inset="1,2,3,4" childpadding="5">
    <Label name="title" text="{b}标题{/b}" showhtml="true" textcolor="FF333333" font="3" align="center" textpadding="2,0,2,0" endellipsis="true"/>
    <HorizontalLayout name="row" height="40" padding="0,6,0,0" bordersize="1" bordercolor="#FFCCCCCC">
      <Button name="ok" text="确定" width="80" normalimage="file='btn.png' source='0,0,80,30'" hotimage="btnHot.png" pushedimage="btnPush.png"/>
      <Option name="opt" group="g" selected="true" selectedimage="sel.png"/>
      <Edit name="pwd" password="true" maxchar="20" visible="false"/>
      <Button name="override" textcolor="#FF445566" enabled="false"/>
    </HorizontalLayout>
    <Progress name="bar" value="150" float="true" pos="10,20,110,30"/>
    <Mystery name="skipped"/>
    <Custom name="custom"/>
  </VerticalLayout>
</Window>)";

// Every class name the builder asks about is recorded. Only "Custom" yields a control; nullptr
// leaves the element to be skipped.
struct CustomControls : IDialogBuilderCallback {
    CControlUI* CreateControl(const std::string& cls) override {
        asked.push_back(cls);
        return cls == "Custom" ? new CLabelUI : nullptr;
    }
    std::vector<std::string> asked;
};

TEST_F(CDialogBuilderTest, ReadsWindowAttributesFontsAndControls) {
    CDialogBuilder builder;
    CustomControls callback;
    CControlUI* root = builder.Create(kSkin, "", &callback, &pm);
    ASSERT_NE(root, nullptr) << builder.GetLastError();
    pm.AttachDialog(root);

    EXPECT_EQ(pm.GetInitSize().cx, 400);
    EXPECT_EQ(pm.GetInitSize().cy, 300);
    EXPECT_EQ(pm.GetCaptionRect(), (RECT{0, 0, 0, 32}));
    EXPECT_EQ(pm.GetSizeBox(), (RECT{4, 5, 6, 7}));
    EXPECT_EQ(pm.GetRoundCorner().cx, 8);
    EXPECT_EQ(pm.GetMinInfo().cx, 200);
    EXPECT_EQ(pm.GetFontInfo(0).size, 12);
    EXPECT_TRUE(pm.GetFontInfo(3).bold);
    // Index -1 and the unknown index 99 both fall back to the default font 3, whose size is 16.
    EXPECT_EQ(pm.GetFontInfo(-1).size, 16);  // the default font
    EXPECT_EQ(pm.GetFontInfo(99).size, 16);

    EXPECT_EQ(root->GetClass(), "VerticalLayoutUI");
    EXPECT_EQ(root->GetBkColor(), 0xFFF0F0F0u);
    auto* container = As<CContainerUI>(root);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetInset(), (RECT{1, 2, 3, 4}));
    EXPECT_EQ(container->GetChildPadding(), 5);
    // Unknown classes are skipped; the callback supplies its own.
    EXPECT_EQ(container->GetCount(), 4);
    EXPECT_EQ(callback.asked, (std::vector<std::string>{"Mystery", "Custom"}));
    EXPECT_NE(pm.FindControl("custom"), nullptr);
    EXPECT_EQ(pm.FindControl("skipped"), nullptr);

    auto* title = static_cast<CLabelUI*>(pm.FindControl("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetText(), "{b}标题{/b}");
    EXPECT_TRUE(title->IsShowHtml());
    EXPECT_EQ(title->GetTextColor(), 0xFF333333u);
    EXPECT_EQ(title->GetFont(), 3);
    EXPECT_TRUE(title->GetTextStyle() & DT_CENTER);
    EXPECT_TRUE(title->GetTextStyle() & DT_END_ELLIPSIS);
    EXPECT_EQ(title->GetTextPadding(), (RECT{2, 0, 2, 0}));

    CControlUI* row = pm.FindControl("row");
    EXPECT_EQ(row->GetFixedHeight(), 40);
    EXPECT_EQ(row->GetPadding(), (RECT{0, 6, 0, 0}));
    EXPECT_EQ(row->GetBorderSize(), 1);
    EXPECT_EQ(row->GetBorderColor(), 0xFFCCCCCCu);

    auto* ok = static_cast<CButtonUI*>(pm.FindControl("ok"));
    EXPECT_EQ(ok->GetText(), "确定");
    EXPECT_EQ(ok->GetFixedWidth(), 80);
    EXPECT_EQ(ok->GetFixedHeight(), 30);         // from the Default entry
    EXPECT_EQ(ok->GetTextColor(), 0xFF112233u);  // from the Default entry
    EXPECT_EQ(ok->GetNormalImage(), "file='btn.png' source='0,0,80,30'");
    EXPECT_EQ(ok->GetHotImage(), "btnHot.png");
    auto* overridden = static_cast<CButtonUI*>(pm.FindControl("override"));
    EXPECT_EQ(overridden->GetTextColor(), 0xFF445566u);  // its own attribute wins
    EXPECT_FALSE(overridden->IsEnabled());

    auto* opt = static_cast<COptionUI*>(pm.FindControl("opt"));
    EXPECT_TRUE(opt->IsSelected());
    EXPECT_EQ(opt->GetGroup(), "g");
    EXPECT_EQ(opt->GetSelectedImage(), "sel.png");

    auto* pwd = static_cast<CEditUI*>(pm.FindControl("pwd"));
    EXPECT_TRUE(pwd->IsPasswordMode());
    EXPECT_EQ(pwd->GetMaxChar(), 20u);
    EXPECT_FALSE(pwd->IsVisible());

    auto* bar = static_cast<CProgressUI*>(pm.FindControl("bar"));
    // The value 150 is limited to 100. The pos "10,20,110,30" gives x = 10 and width 110 - 10 =
    // 100.
    EXPECT_EQ(bar->GetValue(), 100);  // clamped to the maximum
    EXPECT_TRUE(bar->IsFloat());
    EXPECT_EQ(bar->GetFixedXY().cx, 10);
    EXPECT_EQ(bar->GetFixedWidth(), 100);
}

// The file lies at sub/item.xml on disk but is named "sub\\item.xml". The tree is not attached to
// pm, so the test deletes it.
TEST_F(CDialogBuilderTest, BuildsASkinFileFromTheResourcePath) {
    test::TempDir dir;
    test::WriteFile(dir / "sub/item.xml",
                    "<ListContainerElement name=\"item\"><Label name=\"a\"/></ListContainerElement>");
    CPaintManagerUI::SetResourcePath(dir.path().string());
    CDialogBuilder builder;
    // Skins named with backslashes, as the program's texts write them.
    CControlUI* item = builder.Create("sub\\item.xml", "", nullptr, &pm);
    ASSERT_NE(item, nullptr) << builder.GetLastError();
    EXPECT_EQ(item->GetClass(), "ListContainerElementUI");
    EXPECT_EQ(As<CContainerUI>(item)->GetCount(), 1);
    delete item;
}

// Each case uses a fresh builder, so GetLastError reports only that case. The cases are an
// unreadable file, malformed XML, a Window with no control, and an unknown root class.
TEST_F(CDialogBuilderTest, BrokenOrMissingSkinsGiveNoTreeAndAReason) {
    test::TempDir dir;
    CPaintManagerUI::SetResourcePath(dir.path().string());
    struct Case {
        const char* skin;
        const char* reason;
    } cases[] = {
        {"missing.xml", "cannot read"},
        {"<Window><VerticalLayout></Window>", "not well-formed"},
        {"<Window size=\"10,10\"><Font name=\"x\"/></Window>", "no control"},
        {"<Nothing/>", "unknown control class"},
    };
    for (const Case& c : cases) {
        CDialogBuilder builder;
        EXPECT_EQ(builder.Create(c.skin, "", nullptr, &pm), nullptr) << c.skin;
        EXPECT_NE(builder.GetLastError().find(c.reason), std::string::npos) << builder.GetLastError();
    }
}

// No manager is given. The built control becomes the parent's first item and records the parent as
// its own.
TEST_F(CDialogBuilderTest, AddsTheTreeToAGivenParent) {
    CContainerUI parent;
    CDialogBuilder builder;
    CControlUI* child = builder.Create("<Button name=\"b\"/>", "", nullptr, nullptr, &parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(parent.GetItemAt(0), child);
    EXPECT_EQ(child->GetParent(), &parent);
}

}  // namespace
}  // namespace vell
