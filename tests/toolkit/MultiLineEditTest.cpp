// Multi-line edits (multiline="true"): line breaks kept, Enter inserting one, lines wrapped at the
// field's edge, the caret moved between lines, the view scrolled, and password bullets on the
// lines of the text. One-line edits beside them keep their own rules.
#include <gtest/gtest.h>

#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/UIRender.h"

namespace vell {
namespace {

using test::Pump;
using test::PushKey;

// What an edit shows, for the tests.
struct ShownEdit : CEditUI {
    std::string Shown() const { return DisplayText(); }
};

class MultiLineEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ClearQuit();
        hwnd = wnd.CreateAt(100, 100);
        ASSERT_NE(hwnd, nullptr);
        notes = static_cast<CEditUI*>(wnd.Find("notes"));
        line = static_cast<CEditUI*>(wnd.Find("line"));
        key = new ShownEdit;
        key->ApplyAttributeList(
            R"(name="key" height="60" multiline="true" password="true" maxchar="0" textpadding="4,4,4,4")");
        As<CContainerUI>(wnd.pm.GetRoot())->Add(key);
        Pump();
        wnd.notes.clear();
    }
    void TearDown() override { test::ClearQuit(); }
    int Count(const std::string& note) const {
        return static_cast<int>(std::count(wnd.notes.begin(), wnd.notes.end(), note));
    }
    // Whether anything but the white background is drawn in the band of rows of the field.
    bool Inked(CControlUI* edit, int top, int bottom) {
        RECT rc = edit->GetPos();
        for (int y = rc.top + top; y < rc.top + bottom; ++y)
            for (int x = rc.left + 4; x < rc.left + 60; ++x)
                if ((test::PixelAt(hwnd, x, y) & 0xFFFFFF) != 0xFFFFFF) return true;
        return false;
    }

    test::SkinWindow wnd{test::WindowSkin(300, 240, R"(
      <VerticalLayout bkcolor="#FFFFFFFF">
        <Edit name="notes" height="80" multiline="true" maxchar="0" textpadding="4,4,4,4"/>
        <Edit name="line" height="30"/>
      </VerticalLayout>)")};
    HWND hwnd = nullptr;
    CEditUI* notes = nullptr;
    CEditUI* line = nullptr;
    ShownEdit* key = nullptr;
};

TEST_F(MultiLineEditTest, LineBreaksAreKeptAndEnterInsertsOne) {
    EXPECT_TRUE(notes->IsMultiLine());
    EXPECT_FALSE(line->IsMultiLine());
    // Text set by code or pasted; typed line breaks come from Enter.
    struct Case {
        const char* what;
        CEditUI* edit;
        const char* arriving;
        const char* kept;
    };
    const Case cases[] = {
        {"multi-line", notes, "a\nb\r\nc\rd\te", "a\nb\nc\nde"},
        {"one line", line, "a\nb\r\nc\rd\te", "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit->SetText(c.arriving);
        EXPECT_EQ(c.edit->GetText(), c.kept);
        c.edit->SetText("");
        c.edit->SetFocus();
        SDL_SetClipboardText(c.arriving);
        PushKey(hwnd, SDLK_v, KMOD_LCTRL);
        PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
        Pump();
        EXPECT_EQ(c.edit->GetText(), c.kept);
    }

    // Enter is a line break in a multi-line field and a request in a one-line one.
    notes->SetText("");
    notes->SetFocus();
    Pump();
    wnd.notes.clear();
    test::PushText(hwnd, "ab");
    PushKey(hwnd, SDLK_RETURN);
    test::PushText(hwnd, "cd");
    Pump();
    EXPECT_EQ(notes->GetText(), "ab\ncd");
    EXPECT_EQ(notes->GetCaret(), 5);
    EXPECT_EQ(Count("textchanged:notes"), 5);  // a, b, the line break, c, d
    EXPECT_EQ(Count("return:notes"), 0);
    line->SetText("x");
    line->SetFocus();
    PushKey(hwnd, SDLK_RETURN);
    Pump();
    EXPECT_EQ(line->GetText(), "x");
    EXPECT_EQ(Count("return:line"), 1);

    // A line break counts as a character of the limit, and a read-only field takes none.
    notes->SetFocus();
    notes->SetMaxChar(3);
    notes->SetText("ab");
    PushKey(hwnd, SDLK_END, KMOD_LCTRL);
    PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
    PushKey(hwnd, SDLK_RETURN);
    PushKey(hwnd, SDLK_RETURN);
    Pump();
    EXPECT_EQ(notes->GetText(), "ab\n");
    notes->SetMaxChar(0);
    notes->SetReadOnly(true);
    PushKey(hwnd, SDLK_RETURN);
    Pump();
    EXPECT_EQ(notes->GetText(), "ab\n");
    notes->SetReadOnly(false);
}

TEST_F(MultiLineEditTest, ArrowsHomeAndEndMoveByLines) {
    // Lines of the same letters, so that a place across one line is the same in the next.
    const std::string text = "abcdef\nabcdef\n\nabcdef";
    struct Key {
        SDL_Keycode key;
        Uint16 mods;
    };
    struct Case {
        const char* what;
        int from;
        std::vector<Key> keys;
        int caret;
        const char* selection;
    };
    const Case cases[] = {
        {"down keeps the place", 3, {{SDLK_DOWN, 0}}, 10, ""},
        {"up keeps the place", 10, {{SDLK_UP, 0}}, 3, ""},
        {"down into an empty line", 10, {{SDLK_DOWN, 0}}, 14, ""},
        {"down out of an empty line", 14, {{SDLK_DOWN, 0}}, 15, ""},
        {"up from the first line", 3, {{SDLK_UP, 0}}, 0, ""},
        {"down from the last line", 17, {{SDLK_DOWN, 0}}, 21, ""},
        {"home of a line", 10, {{SDLK_HOME, 0}}, 7, ""},
        {"end of a line", 8, {{SDLK_END, 0}}, 13, ""},
        {"ctrl+home", 17, {{SDLK_HOME, KMOD_LCTRL}}, 0, ""},
        {"ctrl+end", 3, {{SDLK_END, KMOD_LCTRL}}, 21, ""},
        {"shift+down selects", 3, {{SDLK_DOWN, KMOD_LSHIFT}}, 10, "def\nabc"},
        {"left over a line break", 7, {{SDLK_LEFT, 0}}, 6, ""},
        {"backspace joins lines", 7, {{SDLK_BACKSPACE, 0}}, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notes->SetText(text);
        notes->SetFocus();
        notes->SetSel(c.from, c.from);
        Pump();
        for (const Key& k : c.keys) PushKey(hwnd, k.key, k.mods);
        PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
        PushKey(hwnd, SDLK_LSHIFT, KMOD_NONE, false);
        Pump();
        EXPECT_EQ(notes->GetCaret(), c.caret);
        EXPECT_EQ(notes->GetSelText(), c.selection);
    }
    EXPECT_EQ(notes->GetText(), "abcdefabcdef\n\nabcdef");
    // Up and Down stay inside a one-line field.
    line->SetText("abc");
    line->SetFocus();
    line->SetSel(1, 1);
    PushKey(hwnd, SDLK_DOWN);
    PushKey(hwnd, SDLK_UP);
    Pump();
    EXPECT_EQ(line->GetCaret(), 1);
    EXPECT_EQ(line->GetText(), "abc");
}

TEST_F(MultiLineEditTest, LongTextWrapsAndScrollsWithTheCaretAndTheWheel) {
    const int lineHeight = UIRender::LineHeight(wnd.pm.GetFontInfo(-1));
    const int secondLine = 4 + lineHeight;  // below the padding and the first line
    // Drawn on several lines: the second line's band has ink only when there is a second line.
    notes->SetText("W");
    Pump();
    EXPECT_FALSE(Inked(notes, secondLine + 2, secondLine + lineHeight - 2));
    notes->SetText("W\nW");
    Pump();
    EXPECT_EQ(notes->GetLineCount(), 2);
    EXPECT_TRUE(Inked(notes, secondLine + 2, secondLine + lineHeight - 2));

    // A line longer than the field wraps at its edge; nothing of it is lost.
    const std::string longLine(120, 'x');
    notes->SetText(longLine);
    EXPECT_EQ(notes->GetText(), longLine);
    EXPECT_GT(notes->GetLineCount(), 2);

    std::string lines;
    for (int i = 0; i < 12; ++i) lines += (i ? "\n" : "") + std::string("第") + std::to_string(i + 1) + "行";
    notes->SetText(lines);
    notes->SetFocus();
    Pump();
    EXPECT_EQ(notes->GetLineCount(), 12);
    // Opened at its first lines; the caret's line comes into view as the caret goes.
    EXPECT_EQ(notes->GetFirstVisibleLine(), 0);
    PushKey(hwnd, SDLK_END, KMOD_LCTRL);
    PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
    Pump();
    const int bottom = notes->GetFirstVisibleLine();
    EXPECT_EQ(bottom, (12 * lineHeight - (notes->GetPos().Height() - 8)) / lineHeight);  // the last line at the bottom
    test::Screenshot(hwnd, "toolkit_edit_multiline_end");
    // The wheel moves the view, three lines a notch, and leaves the caret where it is.
    RECT rc = notes->GetPos();
    test::PushWheel(hwnd, rc.left + 20, rc.top + 20, 1);
    Pump();
    EXPECT_EQ(notes->GetFirstVisibleLine(), bottom - 3);
    test::PushWheel(hwnd, rc.left + 20, rc.top + 20, 5);
    Pump();
    EXPECT_EQ(notes->GetFirstVisibleLine(), 0);
    EXPECT_EQ(notes->GetCaret(), 9 * 3 + 3 * 4 + 11);  // still at the end
    // A click puts the caret on the line under it.
    test::PushClick(hwnd, rc.left + 200, rc.top + secondLine + lineHeight / 2);
    Pump();
    EXPECT_EQ(notes->GetCaret(), 7);  // the end of "第2行", after "第1行\n"
}

TEST_F(MultiLineEditTest, APasswordFieldShowsABulletForEachCharacterOnTheLinesOfTheText) {
    key->SetText("ab\r\ncde\n中f");
    EXPECT_EQ(key->GetText(), "ab\ncde\n中f");
    EXPECT_EQ(key->Shown(), "\u25CF\u25CF\n\u25CF\u25CF\u25CF\n\u25CF\u25CF");
    EXPECT_EQ(key->GetLineCount(), 3);
    Pump();
    test::Screenshot(hwnd, "toolkit_edit_multiline_password");
    // Nothing is copied out of it.
    SDL_SetClipboardText("before");
    key->SetFocus();
    PushKey(hwnd, SDLK_a, KMOD_LCTRL);
    PushKey(hwnd, SDLK_c, KMOD_LCTRL);
    PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
    Pump();
    char* clip = SDL_GetClipboardText();
    EXPECT_STREQ(clip, "before");
    SDL_free(clip);
}

}  // namespace
}  // namespace vell
