// An edit's character limit (maxchar) against typed and pasted text: what does not fit is
// left out whole, characters of two, three and four bytes count as one, and the text stays
// valid UTF-8 that the keys can take apart again.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Utf8.h"
#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/CEditUI.h"

namespace vell {
namespace {

using test::Pump;

class EditLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearQuit();
        hwnd = wnd.CreateAt(0, 0);
        ASSERT_NE(hwnd, nullptr);
        edit = static_cast<CEditUI*>(wnd.Find("field"));
        memo = static_cast<CEditUI*>(wnd.Find("memo"));
        Pump();
    }
    void TearDown() override { test::ClearQuit(); }

    void Paste(const std::string& text) {
        SDL_SetClipboardText(text.c_str());
        test::PushKey(hwnd, SDLK_v, KMOD_LCTRL);
        test::PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
    }
    int TextChanges() const {
        return static_cast<int>(std::count(wnd.notes.begin(), wnd.notes.end(), "textchanged:field"));
    }

    test::SkinWindow wnd{test::WindowSkin(300, 100, R"(
      <VerticalLayout>
        <Edit name="field" height="30" maxchar="4"/>
        <Edit name="memo" multiline="true" maxchar="4"/>
      </VerticalLayout>)")};
    HWND hwnd = nullptr;
    CEditUI* edit = nullptr;
    CEditUI* memo = nullptr;
};

// "😀" and "𠮷" take four bytes, "中" three, "é" two.
TEST_F(EditLimitTest, TypedTextStopsAtTheLimitOnWholeCharacters) {
    struct Case {
        const char* what;
        const char* before;
        int selStart, selEnd;
        const char* typed;  // arrives one character at a time, as keys bring it
        const char* after;
        int caret;
        int changes;  // "textchanged" notifications: one for each character that went in
    };
    const Case cases[] = {
        {"letters into an empty field", "", 0, 0, "abcdef", "abcd", 4, 4},
        {"Chinese into an empty field", "", 0, 0, "电子书名ab", "电子书名", 4, 4},
        {"four-byte characters into an empty field", "", 0, 0, "😀𠮷é中a", "😀𠮷é中", 4, 4},
        {"into the middle until full", "ab", 1, 1, "😀😀😀", "a😀😀b", 3, 2},
        {"into a full field", "abcd", 2, 2, "xy", "abcd", 2, 0},
        {"over a selection of a full field", "abcd", 1, 3, "xyz", "axyd", 3, 2},
        {"over a selection of four-byte characters", "😀𠮷é中", 3, 1, "ab中文", "😀ab中", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        edit->SetText(c.before);
        edit->SetFocus();
        edit->SetSel(c.selStart, c.selEnd);
        Pump();
        wnd.notes.clear();
        test::PushText(hwnd, c.typed);
        Pump();
        EXPECT_EQ(edit->GetText(), c.after);
        EXPECT_EQ(edit->GetCaret(), c.caret);
        EXPECT_EQ(TextChanges(), c.changes);
    }
}

TEST_F(EditLimitTest, PastedTextLongerThanTheRoomIsCutBetweenCharacters) {
    struct Case {
        const char* what;
        const char* before;
        int caret;
        std::string pasted;
        const char* after;
        int caretAfter;
    };
    const Case cases[] = {
        {"four-byte characters at the end", "ab", 2, "𠮷😀é中", "ab𠮷😀", 4},
        {"four-byte characters at the start", "ab", 0, "😀😀😀", "😀😀ab", 2},
        {"the last room taken by a four-byte character", "abc", 1, "😀中", "a😀bc", 2},
        {"a two-byte character after a long one", "", 0, "中😀éé", "中😀éé", 4},
        {"tabs and control characters take no room", "", 0, "\t中\x01文\x7F", "中文", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        edit->SetText(c.before);
        edit->SetFocus();
        edit->SetSel(c.caret, c.caret);
        Paste(c.pasted);
        Pump();
        EXPECT_EQ(edit->GetText(), c.after);
        EXPECT_EQ(edit->GetCaret(), c.caretAfter);
        EXPECT_TRUE(utf8::IsValid(edit->GetText()));
    }
}

// A line break is one character of a multi-line field's limit, however it was written.
TEST_F(EditLimitTest, ALineBreakTakesOneCharacterOfTheRoom) {
    memo->SetFocus();
    memo->SetText("");
    SDL_SetClipboardText("a\r\nb\r\nc");
    test::PushKey(hwnd, SDLK_v, KMOD_LCTRL);
    test::PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
    Pump();
    EXPECT_EQ(memo->GetText(), "a\nb\n");
    test::PushKey(hwnd, SDLK_RETURN);  // full: Enter adds no line
    Pump();
    EXPECT_EQ(memo->GetText(), "a\nb\n");
    EXPECT_EQ(memo->GetLineCount(), 3);
}

// Text from outside is not always valid UTF-8. Whatever arrives, the field holds valid text
// within its limit, and Backspace takes every character of it away again.
TEST_F(EditLimitTest, DamagedTextFromOutsideLeavesValidTextThatCanBeDeleted) {
    struct Case {
        const char* what;
        std::string arriving;
    };
    const Case cases[] = {
        {"a stray continuation byte first",
         "\x80"
         "ab"},
        {"a character cut short", "a\xE4\xB8"},
        {"a cut character before a whole one", "\xE4\xB8中"},
        {"a byte that never starts UTF-8",
         "a\xFF"
         "b"},
        {"an overlong slash",
         "\xC0\xAF"
         "x"},
    };
    for (const Case& c : cases) {
        for (bool pasted : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (pasted ? ", pasted" : ", set by code"));
            edit->SetText("");
            edit->SetFocus();
            if (pasted) Paste(c.arriving);
            else edit->SetText(c.arriving);
            Pump();
            const std::string text = edit->GetText();
            EXPECT_TRUE(utf8::IsValid(text));
            EXPECT_FALSE(text.empty());
            EXPECT_LE(edit->GetCaret(), 4);
            test::PushKey(hwnd, SDLK_END);
            for (int i = 0; i < 4; ++i) test::PushKey(hwnd, SDLK_BACKSPACE);
            Pump();
            EXPECT_EQ(edit->GetText(), "");
        }
    }
}

}  // namespace
}  // namespace vell
