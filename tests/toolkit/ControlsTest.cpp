/*
 * Each test drives one skin window with synthetic SDL input pushed onto the event queue and then
 * dispatched by Pump, so nothing takes effect until Pump runs. Results are read back from the
 * controls' own getters and from wnd.notes, which records every notification as "type:name" in the
 * order it was sent. Tests clear wnd.notes between phases so that each expectation sees only the
 * events of that phase.
 */
#include <gtest/gtest.h>

#include "support/toolkit/ToolkitTestKit.h"
#include "toolkit/CEditUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CProgressUI.h"

namespace vell {
namespace {

using test::Pump;
using test::PushClick;
using test::PushKey;

// A 300 x 200 window with a button, two grouped options, a toggle option and two edits.
class ControlsTest : public test::SkinWindowTest {
protected:
    // The horizontal row is 40 high, with the button at x 0–100, option a at 100–160, b at 160–220
    // and t at 220–280. Below it, user spans y 40–70, pwd 70–100 and the bar 100–110. The click
    // coordinates in the tests are chosen inside these boxes.
    ControlsTest()
        : SkinWindowTest(test::WindowSkin(300, 200, R"(
      <VerticalLayout bkcolor="#FFFFFFFF">
        <HorizontalLayout height="40">
          <Button name="btn" text="确定" width="100" bkcolor="#FF3D8BFD" textcolor="#FFFFFFFF"/>
          <Option name="a" group="g" text="甲" width="60" selectedimage="none.png"/>
          <Option name="b" group="g" text="乙" width="60" selected="true"/>
          <Option name="t" text="开关" width="60"/>
        </HorizontalLayout>
        <Edit name="user" height="30" bordersize="1" bordercolor="#FF999999"/>
        <Edit name="pwd" height="30" password="true" maxchar="6"/>
        <Progress name="bar" height="10" value="40"/>
      </VerticalLayout>)"),
                         POINT{100, 100}) {}

    // rfind with position 0 can only match at the start, so this is a prefix test. The appended
    // colon keeps "click" from also matching a longer type that begins with the same letters.
    std::vector<std::string> NotesOf(const std::string& type) {
        std::vector<std::string> out;
        for (auto& n : wnd.notes)
            if (n.rfind(type + ":", 0) == 0) out.push_back(n);
        return out;
    }
};

TEST_F(ControlsTest, AButtonClicksOnlyWhenPressedAndReleasedInsideIt) {
    PushClick(hwnd, 50, 20);
    Pump();
    EXPECT_EQ(NotesOf("click"), (std::vector<std::string>{"click:btn"}));

    // Pressed on the button, released beside it: no click.
    wnd.notes.clear();
    // The press lands on the button, then the pointer moves to y 150, below the whole row, and the
    // release happens there.
    test::PushMouseButton(hwnd, 50, 20, true);
    test::PushMouseMove(hwnd, 50, 150);
    test::PushMouseButton(hwnd, 50, 150, false);
    Pump();
    EXPECT_TRUE(NotesOf("click").empty());

    // A disabled button takes no clicks; Enter on a focused one does click.
    wnd.Find("btn")->SetEnabled(false);
    // The same click that produced "click:btn" above must now produce nothing while the button is
    // disabled.
    PushClick(hwnd, 50, 20);
    Pump();
    EXPECT_TRUE(NotesOf("click").empty());
    wnd.Find("btn")->SetEnabled(true);
    wnd.Find("btn")->SetFocus();
    PushKey(hwnd, SDLK_RETURN);
    Pump();
    EXPECT_EQ(NotesOf("click"), (std::vector<std::string>{"click:btn"}));
    test::Screenshot(hwnd, "toolkit_controls");
}

TEST_F(ControlsTest, AnOptionSendsClickBeforeItsSelectionChanges) {
    auto* a = static_cast<COptionUI*>(wnd.Find("a"));
    auto* b = static_cast<COptionUI*>(wnd.Find("b"));
    // Starts true so that if no click notification ever arrives, the EXPECT_FALSE below fails
    // instead of passing by default.
    bool selectedAtClick = true;
    wnd.onNotify = [&](TNotifyUI& msg) {
        if (msg.sType == "click" && msg.pSender == a) selectedAtClick = a->IsSelected();
    };
    // x 130 is inside option a. Option b starts out selected, so this click moves the group's
    // selection from b to a.
    PushClick(hwnd, 130, 20);
    Pump();
    EXPECT_FALSE(selectedAtClick);
    EXPECT_TRUE(a->IsSelected());
    EXPECT_FALSE(b->IsSelected());  // one of a group
    // The other option gives up first, then the clicked one reports.
    EXPECT_EQ(wnd.notes, (std::vector<std::string>{"setfocus:a", "click:a", "selectchanged:b", "selectchanged:a"}));

    // Clicking the selected option of a group keeps it selected, without a change.
    wnd.notes.clear();
    // A is already the selected member of its group, so only the click is reported and no
    // selectchanged follows.
    PushClick(hwnd, 130, 20);
    Pump();
    EXPECT_EQ(wnd.notes, (std::vector<std::string>{"click:a"}));

    // An option without a group toggles.
    auto* t = static_cast<COptionUI*>(wnd.Find("t"));
    // x 250 is inside option t. Because t has no group, each click flips it.
    PushClick(hwnd, 250, 20);
    Pump();
    EXPECT_TRUE(t->IsSelected());
    PushClick(hwnd, 250, 20);
    Pump();
    EXPECT_FALSE(t->IsSelected());
}

TEST_F(ControlsTest, TypingIntoAnEditIncludingChineseFromAnInputMethod) {
    auto* user = static_cast<CEditUI*>(wnd.Find("user"));
    // y 55 is inside the user edit.
    PushClick(hwnd, 150, 55);
    Pump();
    EXPECT_EQ(wnd.pm.GetFocus(), user);
    EXPECT_EQ(NotesOf("setfocus"), (std::vector<std::string>{"setfocus:user"}));

    test::PushText(hwnd, "ab");
    // Composition text is kept apart from the field's text until the input method commits it.
    test::PushComposition(hwnd, "zhong");  // still being composed: not text yet
    Pump();
    EXPECT_EQ(user->GetText(), "ab");
    EXPECT_EQ(user->GetCompositionText(), "zhong");
    test::PushText(hwnd, "中文");  // committed by the input method
    Pump();
    EXPECT_EQ(user->GetText(), "ab中文");
    EXPECT_EQ(user->GetCompositionText(), "");
    // The caret counts characters, not bytes: "ab中文" is 4 characters but 8 bytes of UTF-8.
    EXPECT_EQ(user->GetCaret(), 4);
    test::Screenshot(hwnd, "toolkit_edit_chinese");

    // Two Lefts from caret 4 leave the caret at 2, between b and 中, so Backspace takes b.
    PushKey(hwnd, SDLK_LEFT);
    PushKey(hwnd, SDLK_LEFT);
    PushKey(hwnd, SDLK_BACKSPACE);  // removes "b", a whole character before the caret
    Pump();
    EXPECT_EQ(user->GetText(), "a中文");
    PushKey(hwnd, SDLK_END, KMOD_NONE);
    // From the end, two Shift+Left presses select the last two characters, 中 and 文.
    PushKey(hwnd, SDLK_LEFT, KMOD_LSHIFT);
    PushKey(hwnd, SDLK_LEFT, KMOD_LSHIFT);
    Pump();
    EXPECT_EQ(user->GetSelText(), "中文");
    test::PushText(hwnd, "x");  // typing replaces the selection
    Pump();
    EXPECT_EQ(user->GetText(), "ax");
    // The commit of "中文" counted as two changes, one per character, and the composition counted as
    // none.
    EXPECT_EQ(NotesOf("textchanged").size(), 6u);  // a, b, 中, 文, backspace, x

    PushKey(hwnd, SDLK_RETURN);
    Pump();
    EXPECT_EQ(NotesOf("return"), (std::vector<std::string>{"return:user"}));

    // Clicking the other edit moves the focus, with both notifications.
    wnd.notes.clear();
    // y 85 is inside the pwd edit.
    PushClick(hwnd, 150, 85);
    Pump();
    EXPECT_EQ(wnd.notes, (std::vector<std::string>{"killfocus:user", "setfocus:pwd"}));
}

TEST_F(ControlsTest, EditingKeysMoveTheCaretAndChangeTheText) {
    auto* user = static_cast<CEditUI*>(wnd.Find("user"));
    struct Key {
        SDL_Keycode key;
        Uint16 mods;
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
        const char* text;
        int caret;
        const char* selection;
    } cases[] = {
        {"home then delete", {{SDLK_HOME, 0}, {SDLK_DELETE, 0}}, "子书名abc", 0, ""},
        {"end then backspace", {{SDLK_END, 0}, {SDLK_BACKSPACE, 0}}, "电子书名ab", 6, ""},
        {"backspace at start", {{SDLK_HOME, 0}, {SDLK_BACKSPACE, 0}}, "电子书名abc", 0, ""},
        {"delete at end", {{SDLK_END, 0}, {SDLK_DELETE, 0}}, "电子书名abc", 7, ""},
        {"shift+home selects",
         {{SDLK_END, 0}, {SDLK_LEFT, 0}, {SDLK_HOME, KMOD_LSHIFT}},
         "电子书名abc",
         0,
         "电子书名ab"},
        {"left ends a selection", {{SDLK_a, KMOD_LCTRL}, {SDLK_LEFT, 0}}, "电子书名abc", 0, ""},
        {"select all, delete", {{SDLK_a, KMOD_LCTRL}, {SDLK_DELETE, 0}}, "", 0, ""},
        {"cut and paste",
         {{SDLK_HOME, 0},
          {SDLK_RIGHT, KMOD_LSHIFT},
          {SDLK_RIGHT, KMOD_LSHIFT},
          {SDLK_x, KMOD_LCTRL},
          {SDLK_END, 0},
          {SDLK_v, KMOD_LCTRL}},
         "书名abc电子",
         7,
         ""},
    };
    // Every case starts again from "电子书名abc", which is 7 characters, so a caret of 7 means the
    // end.
    for (const Case& c : cases) {
        user->SetText("电子书名abc");
        user->SetFocus();
        for (const Key& k : c.keys) PushKey(hwnd, k.key, k.mods);
        // The Ctrl key-up ends with no modifier held, so a held Ctrl cannot leak into the next
        // case's keys.
        PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
        Pump();
        EXPECT_EQ(user->GetText(), c.text) << c.what;
        EXPECT_EQ(user->GetCaret(), c.caret) << c.what;
        EXPECT_EQ(user->GetSelText(), c.selection) << c.what;
    }
    // Read-only fields keep their text.
    user->SetText("固定");
    user->SetReadOnly(true);
    PushKey(hwnd, SDLK_BACKSPACE);
    test::PushText(hwnd, "x");
    Pump();
    EXPECT_EQ(user->GetText(), "固定");
}

TEST_F(ControlsTest, PasswordModeShowsBulletsAndKeepsTheLimit) {
    auto* pwd = static_cast<CEditUI*>(wnd.Find("pwd"));
    // 密码12345 is 7 characters against maxchar 6, so the last 5 is left out.
    PushClick(hwnd, 150, 85);
    test::PushText(hwnd, "密码12345");  // 7 characters into a field of 6
    Pump();
    EXPECT_EQ(pwd->GetText(), "密码1234");
    test::Screenshot(hwnd, "toolkit_password");
    // No copy out of a password field.
    SDL_SetClipboardText("before");
    PushKey(hwnd, SDLK_a, KMOD_LCTRL);
    PushKey(hwnd, SDLK_c, KMOD_LCTRL);
    PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
    Pump();
    // Selecting all still works in a password field; only the copy is refused, so the clipboard
    // keeps "before".
    EXPECT_EQ(pwd->GetSelText(), "密码1234");
    char* clip = SDL_GetClipboardText();
    EXPECT_STREQ(clip, "before");
    SDL_free(clip);
    // Control characters never enter a one-line field.
    pwd->SetText("a\tb\nc");
    EXPECT_EQ(pwd->GetText(), "abc");
}

// Text that arrives at once (a paste, an input method's commit, code) is cut at the room the limit
// leaves, on a character boundary, wherever the caret stands and whatever is selected.
TEST_F(ControlsTest, PastedAndCommittedTextIsCutAtTheRoomLeft) {
    auto* user = static_cast<CEditUI*>(wnd.Find("user"));
    // With a limit of 8, the room left is 8 minus the characters that remain after the selection
    // is removed.
    user->SetMaxChar(8);
    enum How { kPaste, kCommit, kSetText };
    struct Case {
        const char* what;
        How how;
        const char* before;
        int selStart, selEnd;
        const char* arriving;
        const char* after;
        int caret;
    };
    // For "paste over a selection", removing 1..5 from "abcdef" leaves "af", which is 2
    // characters, so 6 fit. "电子书名和作" goes in and 者 is left out, and the caret ends at 1+6=7. The
    // commit case gives the selection as 5,1 and must give the same result.
    const Case cases[] = {
        {"paste into an empty field", kPaste, "", 0, 0, "电子书名abcdefg", "电子书名abcd", 8},
        {"commit into an empty field", kCommit, "", 0, 0, "电子书名abcdefg", "电子书名abcd", 8},
        {"paste in the middle", kPaste, "abcdef", 3, 3, "电子书名", "abc电子def", 5},
        {"commit in the middle", kCommit, "abcdef", 3, 3, "电子书名", "abc电子def", 5},
        {"paste over a selection", kPaste, "abcdef", 1, 5, "电子书名和作者", "a电子书名和作f", 7},
        {"commit over a selection", kCommit, "abcdef", 5, 1, "电子书名和作者", "a电子书名和作f", 7},
        {"paste into a full field", kPaste, "abcdefgh", 8, 8, "xyz", "abcdefgh", 8},
        {"commit into a full field", kCommit, "abcdefgh", 0, 0, "xyz", "abcdefgh", 0},
        {"set by code", kSetText, "", 0, 0, "电子书名abcdefg", "电子书名abcd", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user->SetText(c.before);
        user->SetFocus();
        // The selection may be given backwards, with its start after its end.
        user->SetSel(c.selStart, c.selEnd);
        if (c.how == kPaste) {
            SDL_SetClipboardText(c.arriving);
            PushKey(hwnd, SDLK_v, KMOD_LCTRL);
            PushKey(hwnd, SDLK_LCTRL, KMOD_NONE, false);
        } else if (c.how == kCommit) {
            // A composition is open before the commit, so the check at the end also proves the
            // commit clears it.
            test::PushComposition(hwnd, "dian");
            test::PushText(hwnd, c.arriving);
        } else {
            user->SetText(c.arriving);
        }
        Pump();
        EXPECT_EQ(user->GetText(), c.after);
        EXPECT_EQ(user->GetCaret(), c.caret);
        EXPECT_EQ(user->GetCompositionText(), "");
    }
    user->SetMaxChar(255);
}

TEST_F(ControlsTest, ProgressValueStaysInRange) {
    auto* bar = static_cast<CProgressUI*>(wnd.Find("bar"));
    struct Case {
        int set, expected;
    } cases[] = {{50, 50}, {-5, 0}, {101, 100}, {100, 100}};
    for (auto c : cases) {
        bar->SetValue(c.set);
        EXPECT_EQ(bar->GetValue(), c.expected) << c.set;
    }
    // Lowering the maximum below the current value of 100 pulls the value down to the new maximum
    // of 10.
    bar->SetMaxValue(10);
    EXPECT_EQ(bar->GetValue(), 10);
}

}  // namespace
}  // namespace vell
