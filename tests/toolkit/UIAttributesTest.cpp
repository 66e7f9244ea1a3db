/*
 * Checks the parsers that turn skin attribute text into values: colours, rectangles and sizes,
 * name and value lists, image descriptions and runs of bold or coloured markup. Each case pairs a
 * string as a skin or the program writes it with the value expected, or with a refusal, reported
 * as an empty optional or a false result.
 */
#include <gtest/gtest.h>

#include "toolkit/UIAttributes.h"

namespace vell {
namespace {

TEST(ParseColorTest, AcceptsTheSkinForms) {
    // A null expected value means the text must be refused; the cases accept a leading '#', '0x'
    // or nothing, either letter case and surrounding blanks, and refuse three or nine digits, a
    // non-hex digit and colour names.
    struct Case {
        const char* text;
        std::optional<DWORD> expected;
    } cases[] = {
        {"#FFAAAAAA", 0xFFAAAAAA},
        {"FFAAAAAA", 0xFFAAAAAA},
        {"#ff3d8bfd", 0xFF3D8BFD},
        {"0x80112233", 0x80112233},
        {"#112233", 0xFF112233},  // six digits are opaque
        {" #FF000000 ", 0xFF000000},
        {"#00000000", 0x00000000},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#FFF", std::nullopt},
        {"#GG000000", std::nullopt},
        {"#FF0000001", std::nullopt},
        {"red", std::nullopt},
    };
    // The text is streamed after each failure so the failing case can be told apart in the output.
    for (const Case& c : cases) EXPECT_EQ(ParseColor(c.text), c.expected) << c.text;
}

TEST(ParseRectTest, ReadsFourNumbersAndRejectsOthers) {
    EXPECT_EQ(ParseRect("122,2,191,25"), (RECT{122, 2, 191, 25}));
    EXPECT_EQ(ParseRect(" 3, 0 ,203, 25"), (RECT{3, 0, 203, 25}));
    // Fewer than four numbers are accepted, and the missing ones come out as zero.
    EXPECT_EQ(ParseRect("-4,5"), (RECT{-4, 5, 0, 0}));
    // An empty string gives a rectangle of zeros rather than a refusal, unlike an empty field
    // between commas below.
    EXPECT_EQ(ParseRect(""), (RECT{}));
    EXPECT_FALSE(ParseRect("1,2,3,4,5"));
    EXPECT_FALSE(ParseRect("1,x,3,4"));
    EXPECT_FALSE(ParseRect("1,,3,4"));
    auto size = ParseSize("400,300");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->cx, 400);
    EXPECT_EQ(size->cy, 300);
}

TEST(SplitAttributeListTest, ReadsTheProgramsAttributeStrings) {
    // Exactly as the message box applies it, trailing blank and backslash paths included.
    auto pairs = SplitAttributeList(
        "name=\"confirm\" text=\"确定\" textcolor=\"#FFFFFFFF\" font=\"0\" float=\"true\" pos=\"122,2,191,25\" "
        "normalimage=\"msgBoxWnd\\btnNormal.png\" ");
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 7u);
    EXPECT_EQ((*pairs)[0], (std::pair<std::string, std::string>{"name", "confirm"}));
    EXPECT_EQ((*pairs)[1].second, "确定");
    // The backslash stays as written in the value; nothing turns it into another separator.
    EXPECT_EQ((*pairs)[6].second, "msgBoxWnd\\btnNormal.png");

    // Values may be in double or single quotes with blanks around '=', and single quotes inside a
    // double-quoted value belong to the value.
    auto quoted = SplitAttributeList("bkimage=\"file='a.png' dest='1,2,3,4'\" text = 'x y'");
    ASSERT_TRUE(quoted);
    ASSERT_EQ(quoted->size(), 2u);
    EXPECT_EQ((*quoted)[0].second, "file='a.png' dest='1,2,3,4'");
    EXPECT_EQ((*quoted)[1].second, "x y");

    // An empty list is a result with no pairs, not a failure.
    EXPECT_TRUE(SplitAttributeList("")->empty());
    // A name without '=', an unquoted value, an unclosed quote or a missing name refuses the whole
    // list.
    for (const char* bad : {"name", "name=confirm", "name=\"open", "=\"x\""})
        EXPECT_FALSE(SplitAttributeList(bad)) << bad;
}

TEST(ParseImageDescriptionTest, ReadsFileSourceDestCornerAndFade) {
    auto bare = ParseImageDescription("progress/1.png");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->file, "progress/1.png");
    // A bare name is taken as the file and leaves source and dest unset.
    EXPECT_FALSE(bare->source);
    EXPECT_FALSE(bare->dest);

    auto full = ParseImageDescription("file='LoginWnd/name.png' source='0,0,20,10' dest='3,0,203,25' corner='2,2,2,2' fade='128'");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->file, "LoginWnd/name.png");
    EXPECT_EQ(full->source, (RECT{0, 0, 20, 10}));
    EXPECT_EQ(full->dest, (RECT{3, 0, 203, 25}));
    EXPECT_EQ(full->corner, (RECT{2, 2, 2, 2}));
    EXPECT_EQ(full->fade, 128);

    // A description without a file, or with one unreadable field or quote, is refused as a whole.
    for (const char* bad : {"", "dest='1,2,3,4'", "file='a.png' dest='1,x'", "file='a.png"})
        EXPECT_FALSE(ParseImageDescription(bad)) << bad;
}

TEST(ParseMarkupTest, SplitsBoldRunsAndKeepsUnknownTags) {
    auto runs = ParseMarkup("{b}书名{/b} 作者");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "书名");
    EXPECT_TRUE(runs[0].bold);
    EXPECT_EQ(runs[1].text, " 作者");
    EXPECT_FALSE(runs[1].bold);

    // The colour tag's argument becomes the colour of the run after it, here "b", while "a" is a
    // run of its own.
    auto colored = ParseMarkup("a{c #FFFF0000}b{/c}");
    ASSERT_EQ(colored.size(), 2u);
    EXPECT_EQ(colored[1].color, 0xFFFF0000u);

    // Unbalanced and unknown tags stay as text, so nothing a user typed disappears.
    auto odd = ParseMarkup("{/b}{x}{{b}");
    // "{{" reads as one literal "{", so "{{b}" gives the text "{b}" and no bold run, as the
    // expected string shows.
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].text, "{/b}{x}{b}");
    EXPECT_FALSE(odd[0].bold);

    // A bold tag never closed still makes the rest of the text bold instead of being dropped.
    auto open = ParseMarkup("{b}unclosed");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].bold);
    EXPECT_TRUE(ParseMarkup("").empty());
}

}  // namespace
}  // namespace vell
