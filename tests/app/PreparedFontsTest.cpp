// The start opens the first window's fonts on a thread of its own. Text measured with them must
// come out as with fonts opened when the text needs them, and fonts prepared but never used
// must go as cleanly as the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/UIRender.h"

using namespace vell;

namespace {

struct Measure {
    SIZE text;
    int line;
};

std::vector<Measure> MeasureAll(const std::vector<TFontInfo>& fonts, const std::string& text) {
    std::vector<Measure> sizes;
    for (const TFontInfo& font : fonts) sizes.push_back({UIRender::MeasureText(font, text), UIRender::LineHeight(font)});
    return sizes;
}

}  // namespace

TEST(PreparedFonts, MeasureTextAsFontsOpenedOnDemand) {
    const std::string family = "WenQuanYi Micro Hei";
    const std::vector<TFontInfo> prepared = {{family, 13}, {family, 14, true}, {family, 12, false, false, true}};
    // Asked for by a skin, prepared or not: a Windows family and a size nobody prepared.
    std::vector<TFontInfo> asked = prepared;
    asked.push_back({"Tahoma", 16, true});
    const std::string text = "欢迎使用 Vellstream 登录";

    UIRender::FreeResources();
    const std::vector<Measure> onDemand = MeasureAll(asked, text);
    UIRender::FreeResources();

    UIRender::PrepareFonts(prepared);
    UIRender::PrepareFonts({{family, 40}});  // a second call while the first runs starts nothing
    const std::vector<Measure> ahead = MeasureAll(asked, text);
    UIRender::FreeResources();

    ASSERT_EQ(ahead.size(), onDemand.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(asked[i].name + " " + std::to_string(asked[i].size));
        EXPECT_EQ(ahead[i].text.cx, onDemand[i].text.cx);
        EXPECT_EQ(ahead[i].text.cy, onDemand[i].text.cy);
        EXPECT_EQ(ahead[i].line, onDemand[i].line);
    }
    // Bold is wider: the prepared fonts keep their styles apart.
    EXPECT_NE(ahead[0].text.cx, UIRender::MeasureText({family, 13, true}, text).cx);
    UIRender::FreeResources();
}

TEST(PreparedFonts, PreparedAndDroppedBeforeAnyTextLeavesNothingRunning) {
    const std::string family = "WenQuanYi Micro Hei";
    for (int round = 0; round < 3; ++round) {
        UIRender::PrepareFonts({{family, 13}, {family, 16, true}});
        UIRender::FreeResources();
    }
    // The fonts open again afterwards, prepared or not.
    EXPECT_GT(UIRender::LineHeight({family, 13}), 0);
    UIRender::PrepareFonts({{family, 13}});
    EXPECT_GT(UIRender::MeasureText({family, 13}, "登录").cx, 0);
    UIRender::FreeResources();
}
