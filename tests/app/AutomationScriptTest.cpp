/*
 * Tests the layers of AutomationScript. SplitLine turns one line into words with shell-like
 * quoting, comments and ${NAME} expansion. ParseTarget splits CLASS/segment paths, and ParseKey
 * reads key names with modifiers. Parse and Load build numbered steps, resolve file paths against
 * a base folder and prefix every error with "automation: line N: ". Describe renders a step back
 * for messages. The environment is injected through FakeEnv, so expansion depends only on kEnv.
 */
#include "app/AutomationScript.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <map>

#include "support/platform/TempDir.h"

using namespace vell;
using namespace vell::test;

namespace {

// The map is captured by value, so the returned Environment does not depend on the argument
// outliving it. An unknown name gives nullopt, which splitting reports as "${NAME} is not set". A
// present empty value is still a value.
AutomationScript::Environment FakeEnv(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// SPACED shows that an expanded value is never split into several words, and EMPTY that an empty
// expansion still yields one empty word.
const AutomationScript::Environment kEnv = FakeEnv({{"USER_NAME", "a@b.cn"}, {"SPACED", "two words"}, {"EMPTY", ""}});

}  // namespace

TEST(AutomationScriptTest, SplitsLinesLikeAShell) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"click LoginWnd/loginBtn", {"click", "LoginWnd/loginBtn"}},
        {"  \tclick   LoginWnd/loginBtn  \r", {"click", "LoginWnd/loginBtn"}},
        {"", {}},
        {"   ", {}},
        {"# a comment", {}},
        {"   # indented comment", {}},
        {"wait LoginWnd # waits for the login window", {"wait", "LoginWnd"}},
        // '#' inside a word is part of it: K-th control and quoted text.
        {"click VellMainFrame/row#-1", {"click", "VellMainFrame/row#-1"}},
        {"type W/e \"# not a comment\"", {"type", "W/e", "# not a comment"}},
        {"type W/e 'it''s'", {"type", "W/e", "its"}},
        {"type W/e 'a \"b\" \\n $HOME ${USER_NAME}'", {"type", "W/e", "a \"b\" \\n $HOME ${USER_NAME}"}},
        {"type W/e \"say \\\"hi\\\" \\\\ \\$ \\n\"", {"type", "W/e", "say \"hi\" \\ $ \\n"}},
        {"type W/e a\\ b\\#c", {"type", "W/e", "a b#c"}},
        {"type W/e \"\"", {"type", "W/e", ""}},
        {"type W/e ''", {"type", "W/e", ""}},
        {"type W/e pre\"mid dle\"post", {"type", "W/e", "premid dlepost"}},
        {"type W/e 中文 \"带 空格\"", {"type", "W/e", "中文", "带 空格"}},
        // Expansion outside single quotes; what it gives never splits.
        {"type W/e ${USER_NAME}", {"type", "W/e", "a@b.cn"}},
        {"type W/e \"<${USER_NAME}>\"", {"type", "W/e", "<a@b.cn>"}},
        {"drop W ${SPACED}/x.epub", {"drop", "W", "two words/x.epub"}},
        {"type W/e ${EMPTY}", {"type", "W/e", ""}},
        {"type W/e $5 a$b $", {"type", "W/e", "$5", "a$b", "$"}},
    };
    for (const Case& c : cases) {
        std::string error;
        auto words = AutomationScript::SplitLine(c.line, kEnv, error);
        ASSERT_TRUE(words) << c.line << ": " << error;
        EXPECT_EQ(*words, c.words) << c.line;
    }
}

// A backslash before the last double quote escapes it and leaves the quote open. A variable name
// may not be empty, start with a digit or contain "-", and "${" needs its closing brace.
TEST(AutomationScriptTest, SplittingRejectsOpenQuotesAndBadVariables) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"type W/e \"open", "unterminated double quote"},
        {"type W/e 'open", "unterminated single quote"},
        {"type W/e \"ends in backslash\\\"", "unterminated double quote"},
        {"type W/e ${NOPE}", "${NOPE} is not set"},
        {"type W/e \"${NOPE}\"", "${NOPE} is not set"},
        {"type W/e ${}", "malformed variable reference at \"${}\""},
        {"type W/e ${1X}", "malformed variable reference at \"${1X}\""},
        {"type W/e ${A-B}", "malformed variable reference at \"${A-B}\""},
        {"type W/e ${OPEN", "malformed variable reference at \"${OPEN\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(AutomationScript::SplitLine(c.line, kEnv, error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
}

// Each segment is either a child index (":N", child true, no name) or a name with an optional "#K"
// index that defaults to 0. Only the last '#' separates the index, so "a#b#2" gives name "a#b" and
// index 2.
TEST(AutomationScriptTest, ParsesTargets) {
    struct Seg {
        bool child;
        std::string name;
        int index;
    };
    struct Case {
        std::string text;
        std::string windowClass;
        std::vector<Seg> segments;
    };
    const Case cases[] = {
        {"LoginWnd/username", "LoginWnd", {{false, "username", 0}}},
        {"W/row#2", "W", {{false, "row", 2}}},
        {"W/row#-1", "W", {{false, "row", -1}}},
        {"W/row#0", "W", {{false, "row", 0}}},
        {"W/:3", "W", {{true, "", 3}}},
        {"VellMainFrame/bottomArea/:0/:7", "VellMainFrame", {{false, "bottomArea", 0}, {true, "", 0}, {true, "", 7}}},
        {"W/list/item#1/title", "W", {{false, "list", 0}, {false, "item", 1}, {false, "title", 0}}},
        {"W/a#b#2", "W", {{false, "a#b", 2}}},
    };
    for (const Case& c : cases) {
        std::string error;
        auto target = AutomationScript::ParseTarget(c.text, error);
        ASSERT_TRUE(target) << c.text << ": " << error;
        EXPECT_EQ(target->text, c.text);
        EXPECT_EQ(target->windowClass, c.windowClass) << c.text;
        ASSERT_EQ(target->segments.size(), c.segments.size()) << c.text;
        for (size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(target->segments[i].child, c.segments[i].child) << c.text << " segment " << i;
            EXPECT_EQ(target->segments[i].name, c.segments[i].name) << c.text << " segment " << i;
            EXPECT_EQ(target->segments[i].index, c.segments[i].index) << c.text << " segment " << i;
        }
    }
    // Rejected: a target without any segment, empty segments, ":N" that is missing, not a number
    // or negative, "#K" that is missing or not an integer, and "#K" without a name.
    for (std::string bad : {"W", "/name", "W/", "W//name", "W/name/", "W/:", "W/:x", "W/:-1", "W/name#", "W/name#x",
                            "W/name#1.5", "W/#2"}) {
        std::string error;
        EXPECT_FALSE(AutomationScript::ParseTarget(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Names match regardless of case, and "Ctrl", "control", "Shift" and "Alt" map to the left-side
// modifiers. In "Ctrl++" the last '+' is the key itself, and "Keypad +" is one name that contains
// a space.
TEST(AutomationScriptTest, ParsesKeysWithModifiers) {
    struct Case {
        std::string text;
        SDL_Keycode key;
        Uint16 mods;
    };
    const Case cases[] = {
        {"Return", SDLK_RETURN, 0},
        {"return", SDLK_RETURN, 0},
        {"Escape", SDLK_ESCAPE, 0},
        {"Tab", SDLK_TAB, 0},
        {"Backspace", SDLK_BACKSPACE, 0},
        {"Delete", SDLK_DELETE, 0},
        {"F5", SDLK_F5, 0},
        {"A", SDLK_a, 0},
        {"Ctrl+A", SDLK_a, KMOD_LCTRL},
        {"control+a", SDLK_a, KMOD_LCTRL},
        {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT},
        {"Ctrl+Alt+Delete", SDLK_DELETE, KMOD_LCTRL | KMOD_LALT},
        {"Alt+F4", SDLK_F4, KMOD_LALT},
        {"Keypad +", SDLK_KP_PLUS, 0},
        {"Ctrl++", SDLK_PLUS, KMOD_LCTRL},
    };
    for (const Case& c : cases) {
        std::int32_t key = 0;
        std::uint16_t mods = 0;
        std::string error;
        ASSERT_TRUE(AutomationScript::ParseKey(c.text, key, mods, error)) << c.text << ": " << error;
        EXPECT_EQ(key, c.key) << c.text;
        EXPECT_EQ(mods, c.mods) << c.text;
    }
    // An empty key, an unknown name or modifier, a modifier with no key after it, and a leading
    // '+' all fail with a message.
    for (std::string bad : {"", "Nope", "Hyper+A", "Ctrl+", "Ctrl+Nope", "+A"}) {
        std::int32_t key = 0;
        std::uint16_t mods = 0;
        std::string error;
        EXPECT_FALSE(AutomationScript::ParseKey(bad, key, mods, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(AutomationScriptTest, ParsesEveryStepWithItsLineAndArguments) {
    const std::string text =
        "# log in\n"
        "\n"
        "wait LoginWnd\n"
        "type LoginWnd/username ${USER_NAME}   # from the environment\n"
        "key LoginWnd Ctrl+A\n"
        "click LoginWnd/loginBtn\n"
        "drop VellMainFrame books/a.epub /abs/b.epub\n"
        "choose cover.png\n"
        "choose cancel\n"
        "choose a.epub b.epub\n"
        "expect VellMainFrame/bookList count 2\n"
        "expect VellMainFrame/row#-1 text \"第一章 {b}x{/b}\"\n"
        "expect VellMainFrame/bottomArea/:0/:7 hidden\n"
        "expect VellMainFrame/remember selected\n"
        "expect VellMainFrame/cover image defaultCover.jpg\n"
        "shot VellMainFrame shots/main.png\n"
        "sleep 250\n"
        "timeout 30000\n"
        "gone LoginWnd\n";
    std::string error;
    auto script = AutomationScript::Parse(text, error, kEnv, "/work/folder");
    ASSERT_TRUE(script) << error;
    const auto& s = script->Steps();
    ASSERT_EQ(s.size(), 17u);

    using A = AutomationAction;
    using P = AutomationProperty;
    EXPECT_EQ(s[0].line, 3);
    EXPECT_EQ(s[0].action, A::Wait);
    EXPECT_EQ(s[0].windowClass, "LoginWnd");
    EXPECT_EQ(s[1].line, 4);
    EXPECT_EQ(s[1].action, A::Type);
    EXPECT_EQ(s[1].target.windowClass, "LoginWnd");
    EXPECT_EQ(s[1].target.segments.at(0).name, "username");
    EXPECT_EQ(s[1].value, "a@b.cn");
    EXPECT_EQ(s[2].action, A::Key);
    EXPECT_EQ(s[2].keycode, SDLK_a);
    EXPECT_EQ(s[2].modifiers, KMOD_LCTRL);
    EXPECT_EQ(s[3].action, A::Click);
    EXPECT_EQ(s[3].target.text, "LoginWnd/loginBtn");
    EXPECT_EQ(s[4].action, A::Drop);
    EXPECT_EQ(s[4].windowClass, "VellMainFrame");
    // "books/a.epub" becomes "/work/folder/books/a.epub", while "/abs/b.epub" is kept as it is.
    EXPECT_EQ(s[4].paths, (std::vector<std::string>{"/work/folder/books/a.epub", "/abs/b.epub"}));
    EXPECT_EQ(s[5].paths, (std::vector<std::string>{"/work/folder/cover.png"}));
    EXPECT_EQ(s[6].action, A::Choose);
    EXPECT_TRUE(s[6].paths.empty());
    EXPECT_EQ(s[7].paths, (std::vector<std::string>{"/work/folder/a.epub", "/work/folder/b.epub"}));
    EXPECT_EQ(s[8].property, P::Count);
    EXPECT_EQ(s[8].count, 2);
    EXPECT_EQ(s[9].property, P::Text);
    EXPECT_EQ(s[9].value, "第一章 {b}x{/b}");
    EXPECT_EQ(s[9].target.segments.at(0).index, -1);
    EXPECT_EQ(s[10].property, P::Hidden);
    EXPECT_EQ(s[10].target.segments.size(), 3u);
    EXPECT_EQ(s[11].property, P::Selected);
    EXPECT_EQ(s[12].property, P::Image);
    EXPECT_EQ(s[12].value, "defaultCover.jpg");
    EXPECT_EQ(s[13].action, A::Shot);
    EXPECT_EQ(s[13].paths, (std::vector<std::string>{"/work/folder/shots/main.png"}));
    EXPECT_EQ(s[14].action, A::Sleep);
    EXPECT_EQ(s[14].ms, 250u);
    EXPECT_EQ(s[15].action, A::Timeout);
    EXPECT_EQ(s[15].ms, 30000u);
    EXPECT_EQ(s[16].action, A::Gone);
    EXPECT_EQ(s[16].line, 19);
}

// Each case checks the exact message: arity errors give the word count excluding the step name and
// a usage line. Step names are case-sensitive ("Wait" is unknown). Counts and milliseconds reject
// negatives, words and values too large to hold.
TEST(AutomationScriptTest, RejectsWrongStepsNamingTheLine) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {"clik W/b", "unknown step \"clik\""},
        {"Wait W", "unknown step \"Wait\""},
        {"wait", "wrong number of arguments (0) for wait; usage: wait CLASS"},
        {"wait A B", "wrong number of arguments (2) for wait; usage: wait CLASS"},
        {"gone", "wrong number of arguments (0) for gone; usage: gone CLASS"},
        {"wait W/name", "\"W/name\" is not a window class"},
        {"click", "wrong number of arguments (0) for click; usage: click TARGET"},
        {"click W/a W/b", "wrong number of arguments (2) for click; usage: click TARGET"},
        {"click W", "\"W\" is not a target (CLASS/NAME[#K] or CLASS/:N, more segments after /)"},
        {"type W/e", "wrong number of arguments (1) for type; usage: type TARGET TEXT"},
        {"type W/e a b", "wrong number of arguments (3) for type; usage: type TARGET TEXT"},
        {"key W", "wrong number of arguments (1) for key; usage: key CLASS KEY"},
        {"key W Nope", "unknown key \"Nope\""},
        {"drop W", "wrong number of arguments (1) for drop; usage: drop CLASS FILE..."},
        {"choose", "wrong number of arguments (0) for choose; usage: choose FILE... | choose cancel"},
        {"expect W/a", "wrong number of arguments (1) for expect; usage: expect TARGET PROPERTY [VALUE]"},
        {"expect W/a text a b", "wrong number of arguments (4) for expect; usage: expect TARGET PROPERTY [VALUE]"},
        {"expect W/a colour red",
         "unknown property \"colour\" (text, visible, hidden, enabled, disabled, selected, count, image)"},
        {"expect W/a text", "expect ... text needs a value"},
        {"expect W/a count", "expect ... count needs a value"},
        {"expect W/a image", "expect ... image needs a value"},
        {"expect W/a visible yes", "expect ... visible takes no value"},
        {"expect W/a count -1", "\"-1\" is not a count"},
        {"expect W/a count many", "\"many\" is not a count"},
        {"expect W/:x visible", "segment \":x\" of \"W/:x\": :N needs a child number from 0"},
        {"shot W", "wrong number of arguments (1) for shot; usage: shot CLASS FILE"},
        {"sleep", "wrong number of arguments (0) for sleep; usage: sleep MS"},
        {"sleep soon", "\"soon\" is not a number of milliseconds"},
        {"timeout -5", "\"-5\" is not a number of milliseconds"},
        {"timeout 99999999999", "\"99999999999\" is not a number of milliseconds"},
        {"type W/e ${NOPE}", "${NOPE} is not set"},
        {"type W/e \"open", "unterminated double quote"},
    };
    for (const Case& c : cases) {
        // Good lines before the bad one: the error names the bad line, not the first.
        std::string text = "# checks\nwait W\n\n" + c.line + "\nwait W\n";
        std::string error;
        EXPECT_FALSE(AutomationScript::Parse(text, error, kEnv, "/tmp")) << c.line;
        // The bad line is the fourth, after a comment, a good step and a blank line.
        EXPECT_EQ(error, "automation: line 4: " + c.error) << c.line;
    }
}

// CRLF line ends parse like plain ones, so the trailing \r never reaches a target name such as
// "b".
TEST(AutomationScriptTest, LoadsFilesAndNamesOneItCannotRead) {
    TempDir dir;
    WriteFile(dir / "ok.txt", "wait W\r\nclick W/b\r\n");
    std::string error;
    auto script = AutomationScript::Load(dir / "ok.txt", error);
    ASSERT_TRUE(script) << error;
    EXPECT_EQ(script->Steps().size(), 2u);
    EXPECT_EQ(script->Steps()[1].target.segments.at(0).name, "b");

    EXPECT_FALSE(AutomationScript::Load(dir / "missing.txt", error));
    EXPECT_EQ(error, "automation: cannot read the script " + (dir / "missing.txt").string());
    // A directory cannot be read as a script either. Only the message prefix is checked, since
    // what follows depends on the path.
    EXPECT_FALSE(AutomationScript::Load(dir.path(), error));
    EXPECT_NE(error.find("automation: cannot read the script"), std::string::npos);
}

TEST(AutomationScriptTest, DescribesStepsAsMessagesQuoteThem) {
    struct Case {
        std::string line;
        std::string described;
    };
    const Case cases[] = {
        {"expect LoginWnd/username text a@b.cn", "expect LoginWnd/username text \"a@b.cn\""},
        {"expect LoginWnd/username text 'say \"hi\"'", "expect LoginWnd/username text \"say \\\"hi\\\"\""},
        {"expect W/list count 3", "expect W/list count 3"},
        {"expect W/row#-1 visible", "expect W/row#-1 visible"},
        {"wait   VellMainFrame   # comment", "wait VellMainFrame"},
        {"type W/e \"two words\"", "type W/e \"two words\""},
        {"type W/e ''", "type W/e \"\""},
        {"type W/e ${USER_NAME}", "type W/e a@b.cn"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto script = AutomationScript::Parse(c.line, error, kEnv, "/tmp");
        ASSERT_TRUE(script) << c.line << ": " << error;
        EXPECT_EQ(script->Steps().at(0).Describe(), c.described);
    }
}
