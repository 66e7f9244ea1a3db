/*
 * These tests drive the app's own file dialog window from start to end. Each test builds a folder
 * of books in a temporary directory. It then empties the bus and display variables and points PATH
 * at an empty spot, so ShowFileDialog and RunFileDialog open the app's own window. A ScriptedSteps
 * list is built before the blocking dialog call; its steps find the dialog by title, read controls
 * by name and inject clicks and keys. Afterwards the test checks the returned paths and that every
 * step ran. The last test calls SplitNames directly.
 */
#include "app/FileDialogWnd.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/FileDialog.h"
#include "app/FileDialogAnswers.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/TempDir.h"
#include "toolkit/CListUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// Our own dialog over a folder of books, reached through ShowFileDialog: there is no session
// bus, no display and no chooser program, so every outside way is missing.
class FileDialogWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Quit state and dialog answers are cleared first, so nothing left over from an earlier
        // test can end or answer this test's dialog.
        ResetQuit();
        ClearFileDialogAnswers();
        // The set is written out of order (b before a) to test sorting. It includes a hidden file,
        // which must never be listed, a name with a space and non-ASCII letters, and a subfolder
        // that mixes both file types.
        for (const char* name :
             {"b.epub", "a.epub", "notes.txt", "书 名.epub", ".hidden.epub", "sub/d.epub", "sub/e.txt"})
            WriteFile(books / name, "x");
        // The empty folder is made directly because WriteFile only creates folders that hold a
        // file.
        fs::create_directories(books / "空文件夹");
    }
    void TearDown() override {
        // Pending toolkit messages and queued SDL events are drained, so injected input left over
        // from this test cannot reach the next one.
        CPaintManagerUI::ProcessPendingMessages();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ResetQuit();
    }

    static CListUI* Files(HWND hwnd) { return As<CListUI>(FindControlIn(hwnd, "files")); }
    // The entries listed, as their names.
    static std::vector<std::string> Rows(HWND hwnd) {
        std::vector<std::string> names;
        CListUI* list = Files(hwnd);
        for (int i = 0; i < list->GetCount(); ++i) names.push_back(list->GetItemAt(i)->GetText());
        return names;
    }
    static POINT Row(HWND hwnd, const std::string& name) {
        CListUI* list = Files(hwnd);
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetItemAt(i)->GetText() == name) return CentreOf(list->GetItemAt(i));
        // A missing row is recorded as a non-fatal failure, and the step still gets a point, so
        // the script can continue.
        ADD_FAILURE() << "no row " << name;
        return POINT{0, 0};
    }
    static void Click(HWND hwnd, const std::string& control) {
        InjectClick(hwnd, CentreOf(FindControlIn(hwnd, control)));
    }
    static std::string Text(HWND hwnd, const std::string& control) { return FindControlIn(hwnd, control)->GetText(); }
    // A step that waits for the dialog with this title.
    static ScriptedSteps::Step WaitFor(HWND& dialog, const std::string& title) {
        // The dialog handle is captured by reference, so later steps use the window found here.
        // Checking the class name as well as the title stops any other window with the same title
        // from matching.
        return [&dialog, title] {
            dialog = FindTopWindow(title);
            return dialog && GetWindowClassName(dialog) == "VellFileDialog";
        };
    }

    TempDir dir;
    fs::path books = dir / "书库";
    // With these variables empty and PATH holding only dir/bin, where no program is written, the
    // dialog can only fall back to its own window.
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", ""};
    ScopedEnv display{"DISPLAY", ""};
    ScopedEnv wayland{"WAYLAND_DISPLAY", ""};
    ScopedEnv path{"PATH", (dir / "bin").string()};
};

// Takes the request by value and returns the copy with only the folder replaced.
FileDialogRequest In(FileDialogRequest request, const fs::path& folder) {
    request.folder = folder;
    return request;
}

}  // namespace

TEST_F(FileDialogWndTest, ListsFoldersAndTheFilesOfTheChosenType) {
    HWND dialog = nullptr;
    ScriptedSteps script({
        WaitFor(dialog, "选择电子书"),
        [&] {
            EXPECT_EQ(Text(dialog, "caption"), "选择电子书");
            EXPECT_EQ(Text(dialog, "ok"), "打开");
            EXPECT_EQ(Text(dialog, "cancel"), "取消");
            EXPECT_EQ(Text(dialog, "up"), "上一级");
            EXPECT_EQ(Text(dialog, "folder"), books.string());
            // Folders come first, then files, each group in byte order, so the UTF-8 name sorts
            // after the ASCII ones. The e-book filter hides notes.txt, and .hidden.epub is never
            // shown.
            EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"sub", "空文件夹", "a.epub", "b.epub", "书 名.epub"}));
            Screenshot(dialog, "file-dialog-books");
            Click(dialog, "filter1");  // 所有文件
            return true;
        },
        [&] {
            // Switching to all files adds notes.txt in its sorted place, and the hidden file still
            // stays out.
            EXPECT_EQ(Rows(dialog),
                      (std::vector<std::string>{"sub", "空文件夹", "a.epub", "b.epub", "notes.txt", "书 名.epub"}));
            // A double click on a folder row enters that folder instead of choosing it.
            InjectClick(dialog, Row(dialog, "sub"), 2);
            return true;
        },
        [&] {
            EXPECT_EQ(Text(dialog, "folder"), (books / "sub").string());
            EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"d.epub", "e.txt"}));
            Click(dialog, "up");
            return true;
        },
        [&] {
            EXPECT_EQ(Text(dialog, "folder"), books.string());
            // A row chosen by a click opens with Enter.
            InjectClick(dialog, Row(dialog, "空文件夹"));
            // Enter opens the row chosen by the click, just as a double click does.
            InjectKey(dialog, SDLK_RETURN);
            return true;
        },
        [&] {
            EXPECT_EQ(Text(dialog, "folder"), (books / "空文件夹").string());
            EXPECT_TRUE(Rows(dialog).empty());
            Click(dialog, "cancel");
            return true;
        },
    });
    FileDialogOutcome outcome = RunFileDialog(In(BookFilesRequest(nullptr), books));
    EXPECT_TRUE(outcome.paths.empty());
    EXPECT_TRUE(script.Finished());
    // Way Own confirms that the fallback window, not an outside chooser, gave the result.
    EXPECT_EQ(outcome.way, FileDialogWay::Own);
}

TEST_F(FileDialogWndTest, ChoosingTwoFilesGivesBothWholePaths) {
    HWND dialog = nullptr;
    ScriptedSteps script({
        WaitFor(dialog, "选择电子书"),
        [&] {
            InjectClick(dialog, Row(dialog, "a.epub"));
            // Ctrl is pressed with its modifier before the second click and released after it, so
            // that click adds to the choice instead of replacing it.
            InjectKey(dialog, SDLK_LCTRL, KMOD_LCTRL);  // held through the next click
            InjectClick(dialog, Row(dialog, "书 名.epub"));
            InjectKey(dialog, SDLK_LCTRL, KMOD_NONE);
            return true;
        },
        [&] {
            // Several chosen files show in the name field, each in quotes, in list order.
            EXPECT_EQ(Text(dialog, "filename"), "\"a.epub\" \"书 名.epub\"");
            Screenshot(dialog, "file-dialog-two-books");
            Click(dialog, "ok");
            return true;
        },
    });
    EXPECT_EQ(ShowFileDialog(In(BookFilesRequest(nullptr), books)),
              (std::vector<std::string>{(books / "a.epub").string(), (books / "书 名.epub").string()}));
    EXPECT_TRUE(script.Finished());
}

TEST_F(FileDialogWndTest, CancelEscapeAndCloseChooseNothing) {
    for (const char* way : {"cancel", "escape", "closebtn"}) {
        SCOPED_TRACE(way);
        HWND dialog = nullptr;
        ScriptedSteps script({
            WaitFor(dialog, "选择电子书"),
            [&] {
                InjectClick(dialog, Row(dialog, "a.epub"));
                if (std::string(way) == "escape") InjectKey(dialog, SDLK_ESCAPE);
                else Click(dialog, way);
                return true;
            },
        });
        EXPECT_TRUE(ShowFileDialog(In(BookFilesRequest(nullptr), books)).empty());
        EXPECT_TRUE(script.Finished());
        // Each of the three ways must also destroy the window, not just return an empty result.
        EXPECT_FALSE(IsWindow(dialog));
    }
}

TEST_F(FileDialogWndTest, TheNameFieldTakesNamesAndPaths) {
    struct Case {
        const char* what;
        FileDialogRequest request;
        std::string typed;                  // then Enter
        std::vector<std::string> expected;  // empty: the dialog stays, with this alert
        std::string alert;
    };
    // Open requests use the typed text as a name in the folder, or as a whole path, which ignores
    // the folder. Save requests use the proposed name when nothing is typed. A bare name gets the
    // proposed name's extension, so sub/新 becomes sub/新.apk. An existing file is accepted with no
    // question. A missing folder raises an alert that names its whole path.
    const Case cases[] = {
        {"a name", In(CoverImageRequest(nullptr), books), "notes.txt", {(books / "notes.txt").string()}, ""},
        {"a whole path",
         In(CoverImageRequest(nullptr), dir.path()),
         (books / "sub/e.txt").string(),
         {(books / "sub/e.txt").string()},
         ""},
        {"a missing file", In(CoverImageRequest(nullptr), books), "nope.png", {}, "找不到文件：nope.png"},
        {"two names for one", In(CoverImageRequest(nullptr), books), "\"a.epub\" \"b.epub\"", {}, "只能选择一个文件"},
        {"the proposed name",
         In(AppFileSaveRequest(nullptr, "书城.apk"), books),
         "",
         {(books / "书城.apk").string()},
         ""},
        {"a name without extension",
         In(AppFileSaveRequest(nullptr, "书城.apk"), books),
         "sub/新",
         {(books / "sub/新.apk").string()},
         ""},
        {"an existing file",
         In(AppFileSaveRequest(nullptr, "x.apk"), books),
         "a.epub",
         {(books / "a.epub").string()},
         ""},
        {"a missing folder",
         In(AppFileSaveRequest(nullptr, "x.apk"), books),
         "no/x.apk",
         {},
         "文件夹不存在：" + (books / "no").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND dialog = nullptr;
        // Set by the alert step, this proves the alert appeared in a dialog that stayed open,
        // rather than in one that closed with an empty result.
        bool stayed = false;
        std::vector<ScriptedSteps::Step> steps = {
            WaitFor(dialog, c.request.title),
            [&] {
                if (c.request.kind == FileDialogRequest::Save) {
                    EXPECT_EQ(Text(dialog, "ok"), "保存");
                    EXPECT_EQ(Text(dialog, "filename"), c.request.defaultName);
                }
                // Text is only set when something was typed, so the Save cases with empty text
                // keep the proposed name.
                if (!c.typed.empty()) FindControlIn(dialog, "filename")->SetText(c.typed);
                InjectKey(dialog, SDLK_RETURN);
                return true;
            },
        };
        if (c.expected.empty())
            steps.push_back([&] {
                stayed = IsWindow(dialog);
                EXPECT_EQ(Text(dialog, "alert"), c.alert);
                EXPECT_TRUE(FindControlIn(dialog, "alert")->IsVisible());
                if (c.request.kind == FileDialogRequest::Save) Screenshot(dialog, "file-dialog-save-alert");
                Click(dialog, "cancel");
                return true;
            });
        ScriptedSteps script(std::move(steps));
        EXPECT_EQ(ShowFileDialog(c.request), c.expected);
        EXPECT_TRUE(script.Finished());
        if (c.expected.empty()) {
            EXPECT_TRUE(stayed);
        }
    }
}

TEST_F(FileDialogWndTest, AFolderInTheNameFieldOrADoubleClickedFileActsAtOnce) {
    HWND dialog = nullptr;
    ScriptedSteps script({
        WaitFor(dialog, "选择封面图片"),
        [&] {
            // A folder name typed and confirmed with Enter moves into that folder and clears the
            // field, instead of returning it.
            FindControlIn(dialog, "filename")->SetText("sub");
            InjectKey(dialog, SDLK_RETURN);
            return true;
        },
        [&] {
            EXPECT_EQ(Text(dialog, "folder"), (books / "sub").string());
            EXPECT_EQ(Text(dialog, "filename"), "");
            // A double click on a file returns it at once, with no press of ok.
            InjectClick(dialog, Row(dialog, "e.txt"), 2);
            return true;
        },
    });
    EXPECT_EQ(ShowFileDialog(In(CoverImageRequest(nullptr), books)),
              std::vector<std::string>{(books / "sub/e.txt").string()});
    EXPECT_TRUE(script.Finished());
}

TEST(FileDialogWndNames, TheNameFieldHoldsOneNameOrSeveralInQuotes) {
    // Text without quotes is trimmed and kept as one name, inner spaces included. Quoted names may
    // touch with no space between them. An unclosed quote takes the rest of the text. Blank text
    // and empty quotes give no names.
    EXPECT_EQ(FileDialogWnd::SplitNames("  a b.epub "), std::vector<std::string>{"a b.epub"});
    EXPECT_EQ(FileDialogWnd::SplitNames("\"a.epub\" \"书 名.epub\""),
              (std::vector<std::string>{"a.epub", "书 名.epub"}));
    EXPECT_EQ(FileDialogWnd::SplitNames("\"a.epub\"\"b.epub\""), (std::vector<std::string>{"a.epub", "b.epub"}));
    EXPECT_EQ(FileDialogWnd::SplitNames("\"open"), std::vector<std::string>{"open"});
    EXPECT_TRUE(FileDialogWnd::SplitNames("   ").empty());
    EXPECT_TRUE(FileDialogWnd::SplitNames("\"\"").empty());
}
