/*
 * Draws into a 40 x 40 ARGB surface through UIRender and reads its pixels back to check image
 * descriptions, clipping, failed loads, reloading a changed file, and how text wraps and is cut
 * with an ellipsis. SetUp points the resource path at a temporary directory, so image names
 * resolve inside it, and fills the surface black, so any ink shows as a pixel other than
 * 0xFF000000. TearDown drops the renderer before freeing the surface it was built on and puts the
 * old resource path back.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/Image.h"
#include "platform/TextEncoding.h"
#include "support/platform/TempDir.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIRender.h"

namespace vell {
namespace {

class UIRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The resource path is static on CPaintManagerUI, so it is saved here and restored in
        // TearDown for the tests that follow.
        oldPath_ = CPaintManagerUI::GetResourcePath();
        CPaintManagerUI::SetResourcePath(dir.path().string());
        // A 32-bit ARGB format lets At read a pixel as one word comparable with 0xAARRGGBB
        // constants.
        surface = SDL_CreateRGBSurfaceWithFormat(0, 40, 40, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface, nullptr);
        render = std::make_unique<UIRender>(surface);
        render->FillRect(RECT{0, 0, 40, 40}, 0xFF000000);
    }
    void TearDown() override {
        render.reset();
        SDL_FreeSurface(surface);
        CPaintManagerUI::SetResourcePath(oldPath_);
    }
    std::uint32_t At(int x, int y) {
        // The pitch is in bytes, so dividing by 4 gives the pixels per row, which may exceed the
        // width of 40.
        return static_cast<std::uint32_t*>(surface->pixels)[y * (surface->pitch / 4) + x];
    }
    // A 2 x 2 picture: red, green / blue, white.
    void WriteQuad(const std::string& name) {
        std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        ASSERT_TRUE(Image(2, 2, px).Save(dir / name));
    }
    test::TempDir dir;
    std::string oldPath_;
    SDL_Surface* surface = nullptr;
    std::unique_ptr<UIRender> render;
};

TEST_F(UIRenderTest, ImageDescriptionsPickTheSourceAndTheDestination) {
    // Writing a placeholder makes the sub directory exist before the picture is saved into it.
    test::WriteFile(dir / "sub/.keep", "");
    WriteQuad("sub/quad.png");
    // The green pixel stretched over a 10 x 10 square at 5,5 of a control at 10,10.
    ASSERT_TRUE(render->DrawImage(RECT{10, 10, 40, 40}, "file='sub\\quad.png' source='1,0,2,1' dest='5,5,15,15'"));
    // The file is named with a backslash but was written under sub/, so the backslash must act as
    // a separator; dest is relative to the control, 10+5 to 10+15, so (16,16) and (24,24) lie
    // inside and (14,14) and (26,26) lie outside.
    EXPECT_EQ(At(16, 16), 0xFF00FF00u);
    EXPECT_EQ(At(24, 24), 0xFF00FF00u);
    EXPECT_EQ(At(26, 26), 0xFF000000u);  // outside dest
    EXPECT_EQ(At(14, 14), 0xFF000000u);

    // A bare name fills the whole rectangle.
    ASSERT_TRUE(render->DrawImage(RECT{0, 0, 20, 20}, "sub/quad.png"));
    // Stretched over 20 x 20, each source pixel covers a 10 x 10 quarter: (2,2) is in the red one,
    // (18,18) in the white one.
    EXPECT_EQ(At(2, 2), 0xFFFF0000u);
    EXPECT_EQ(At(18, 18), 0xFFFFFFFFu);

    // Drawing is clipped.
    render->PushClip(RECT{0, 0, 5, 5});
    render->FillRect(RECT{0, 0, 40, 40}, 0xFF123456);
    render->PopClip();
    EXPECT_EQ(At(4, 4), 0xFF123456u);
    // The fill reaches only the 5 x 5 clip; (6,6) keeps the red drawn before, and PopClip ends the
    // clip for later drawing.
    EXPECT_EQ(At(6, 6), 0xFFFF0000u);
}

TEST_F(UIRenderTest, MissingOrBrokenImagesDrawNothingAndSaySo) {
    test::WriteFile(dir / "broken.png", "not a picture");
    for (const char* image : {"missing.png", "broken.png", "file='missing.png' dest='0,0,5,5'", "dest='0,0,5,5'"})
        EXPECT_FALSE(render->DrawImage(RECT{0, 0, 40, 40}, image)) << image;
    // None of the four failing draws reaches the surface, so its middle is still the black fill.
    EXPECT_EQ(At(20, 20), 0xFF000000u);
}

TEST_F(UIRenderTest, AChangedFileIsDrawnAnew) {
    WriteQuad("pic.png");
    ASSERT_TRUE(render->DrawImage(RECT{0, 0, 2, 2}, "pic.png"));
    EXPECT_EQ(At(0, 0), 0xFFFF0000u);
    // The picture panes write a new picture under the same temporary name.
    ASSERT_TRUE(Image(1, 1, {0, 0, 255, 255}).Save(dir / "pic.png"));
    ASSERT_TRUE(render->DrawImage(RECT{0, 0, 2, 2}, "pic.png"));
    // The same name must give the new 1 x 1 picture, not the one read by the first draw.
    EXPECT_EQ(At(0, 0), 0xFF0000FFu);
}

TEST_F(UIRenderTest, LongTextWrapsOnlyWhenAskedTo) {
    TFontInfo font{"WenQuanYi Micro Hei", 12};
    int line = UIRender::LineHeight(font);
    // Two lines must fit in the 40-pixel box, or the checks below could not see a second line.
    ASSERT_LT(2 * line, 40);
    auto inkBelowFirstLine = [&] {
        for (int y = line + 1; y < 2 * line; ++y)
            for (int x = 0; x < 40; ++x)
                if (At(x, y) != 0xFF000000u) return true;
        return false;
    };
    render->DrawText(RECT{0, 0, 40, 40}, "一二三四五六七八", font, 0xFFFFFFFF, DT_SINGLELINE | DT_TOP);
    EXPECT_FALSE(inkBelowFirstLine());
    // The surface is not cleared between draws, so ink below the first line can only come from
    // this wrapped draw, since the single-line one left none there.
    render->DrawText(RECT{0, 0, 40, 40}, "一二三四五六七八", font, 0xFFFFFFFF, DT_WORDBREAK | DT_TOP);
    EXPECT_TRUE(inkBelowFirstLine());
}

TEST_F(UIRenderTest, AWordWiderThanTheLineBreaksBetweenItsCharacters) {
    TFontInfo font{"WenQuanYi Micro Hei", 12};
    int line = UIRender::LineHeight(font);
    auto inkIn = [&](int top, int bottom) {
        for (int y = top; y < bottom && y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (At(x, y) != 0xFF000000u) return true;
        return false;
    };
    // A path has no blank to break at; it still must not run out of its box.
    render->DrawText(RECT{0, 0, 40, 40}, "/tmp/abcdefghij", font, 0xFFFFFFFF, DT_WORDBREAK | DT_TOP | DT_LEFT);
    EXPECT_TRUE(inkIn(0, line));
    EXPECT_TRUE(inkIn(line + 1, 2 * line));
}

TEST_F(UIRenderTest, ClosingPunctuationNeverBeginsALine) {
    TFontInfo font{"WenQuanYi Micro Hei", 12};
    int line = UIRender::LineHeight(font);
    int one = UIRender::MeasureText(font, "一").cx;
    int two = UIRender::MeasureText(font, "一二").cx;
    ASSERT_LT(2 * line, 40);
    // The box is exactly two characters wide, so the comma has no room on the first line.
    ASSERT_LT(two, 40);
    auto inkIn = [&](int left, int right, int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (At(x, y) != 0xFF000000u) return true;
        return false;
    };
    // "一二" fill the line and "，" would be left to start the next; "二" goes down with it.
    render->DrawText(RECT{0, 0, two, 40}, "一二，", font, 0xFFFFFFFF, DT_WORDBREAK | DT_TOP | DT_LEFT);
    EXPECT_TRUE(inkIn(0, one, 0, line));
    EXPECT_FALSE(inkIn(one + 1, two, 0, line)) << "the second character stayed on the first line";
    EXPECT_TRUE(inkIn(0, two, line, 2 * line));
}

// Measuring needs no surface, so this test stands without the fixture.
TEST(TextMeasureTest, EllipsisKeepsTextWithinTheWidth) {
    TFontInfo font{"WenQuanYi Micro Hei", 14};
    std::string text = "一本很长很长的电子书的名字";
    int full = UIRender::MeasureText(font, text).cx;
    ASSERT_GT(full, 0);
    EXPECT_EQ(UIRender::EllipsizeText(font, text, full), text);
    // The widths run from one pixel short of the text down to zero, where even the ellipsis does
    // not fit.
    for (int width : {full - 1, full / 2, 20, 0}) {
        std::string cut = UIRender::EllipsizeText(font, text, width);
        EXPECT_EQ(cut.substr(cut.size() - 3), "...") << width;
        EXPECT_LT(cut.size(), text.size() + 3) << width;
        // A bare "..." can be wider than a small width, so the width is checked only for cuts that
        // keep some text.
        if (cut != "...") {
            EXPECT_LE(UIRender::MeasureText(font, cut).cx, width) << width;
        }
        // What comes before the ellipsis must be the start of the original text.
        EXPECT_EQ(cut.compare(0, cut.size() - 3, text, 0, cut.size() - 3), 0) << width;
        // The characters take several bytes each in UTF-8, so a cut by bytes could split one; the
        // result must stay valid.
        EXPECT_TRUE(IsValidUtf8(cut)) << "cut between whole characters: " << width;
    }
    TFontInfo bold = font;
    bold.bold = true;
    EXPECT_GE(UIRender::MeasureText(bold, "Bold").cx, UIRender::MeasureText(font, "Bold").cx);
}

}  // namespace
}  // namespace vell
