// The form of the app details window, against the development service and driven by input: the
// checks of the typed values, the chapter window, going back and the keys.
#include <cstring>

#include "platform/FileSystem.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/PictureWnd.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// The question asked before leaving the details window while books are in it. Boxes are matched by
// their text, so this string and the window's wording must agree exactly.
const char kDiscard[] = "当前的信息将会被删除，确定继续吗？";

// Fixture that reuses the details-window handles of DetailsWindowTest (details_, bookPane_ and the
// rest) and adds a lookup of the focused control.
class AssemblyFormTest : public DetailsWindowTest {
protected:
    void SetUp() override { DetailsWindowTest::SetUp(); }
    // Name of the control that has keyboard focus in the details window's paint manager, or an
    // empty string when no control has it. Tests compare it with field names such as "appName".
    std::string Focused() const {
        CControlUI* focus = CPaintManagerUI::FromWindow(details_)->GetFocus();
        return focus ? focus->GetName() : "";
    }
};

}  // namespace

TEST(AssemblyValuesTest, TheTypedValuesAreCheckedInOrder) {
    // An empty message is what CheckValues returns for values it accepts.
    const std::string ok;
    struct Case {
        std::string name, price, presentations, message;
    };
    // The name limit is not counted in bytes or in code points. 25 ASCII letters pass and 26 fail,
    // but 12 CJK characters pass and 13 fail. The emoji is refused as an unsupported character.
    // Only the first failure is reported: name, then an empty price, then an empty presentation
    // count, then the count's form before the price's form. So "3." with "-1" gets the
    // presentations message, not the price one.
    const Case cases[] = {
        {std::string(25, 'a'), "3", "0", ok},
        {std::string(26, 'a'), "3", "0", "应用程序名称不能太长！"},
        {"一二三四五六七八九十一二", "3", "0", ok},
        {"一二三四五六七八九十一二三", "3", "0", "应用程序名称不能太长！"},
        {"", "3", "0", "应用程序名称不能为空！"},
        {"app\U0001F600", "3", "0", "应用程序名称含有不支持的字符！"},
        {"", "", "", "应用程序名称不能为空！"},
        {"app", "", "", "应用程序价格不能为空！"},
        {"app", "3", "", "应用程序赠阅次数不能为空！"},
        {"app", "3.", "-1", "赠阅次数必须为不小于0的整数！"},
        // Prices.
        {"app", "3.5", "0", ok},
        {"app", "3.50", "0", ok},
        {"app", "0.01", "0", ok},
        {"app", "0", "0", ok},
        {"app", "3.", "0", "价格不能低于0.01元！"},
        {"app", ".5", "0", "价格不能低于0.01元！"},
        {"app", "3.505", "0", "价格不能低于0.01元！"},
        {"app", "-1", "0", "价格不能低于0.01元！"},
        {"app", "1e2", "0", "价格不能低于0.01元！"},
        {"app", "3,5", "0", "价格不能低于0.01元！"},
        {"app", "３", "0", "价格不能低于0.01元！"},
        // Free presentations.
        {"app", "3", "5", ok},
        {"app", "3", "007", ok},
        {"app", "3", "-1", "赠阅次数必须为不小于0的整数！"},
        {"app", "3", "2.5", "赠阅次数必须为不小于0的整数！"},
        {"app", "3", "five", "赠阅次数必须为不小于0的整数！"},
    };
    for (const Case& c : cases) {
        // Many cases share one message, since every malformed price gets the same text. The trace
        // labels a failure with the case's three inputs so the failing case can be told apart.
        SCOPED_TRACE(c.name + " / " + c.price + " / " + c.presentations);
        // A price is accepted as digits, optionally followed by a dot and one or two digits, with
        // digits on both sides of the dot. "0" passes even though the message names 0.01. A
        // trailing or leading dot, a third decimal, a sign, an exponent, a comma or a full-width
        // digit all fail. Presentations accept plain digit strings, including leading zeros
        // ("007").
        EXPECT_EQ(ContentProcessWnd::CheckValues(c.name, c.price, c.presentations), c.message);
    }
    // Trim removes spaces, tabs, CR and LF from both ends only. Inner spaces stay, and an input of
    // nothing but whitespace becomes empty.
    EXPECT_EQ(ContentProcessWnd::Trim("  3 "), "3");
    EXPECT_EQ(ContentProcessWnd::Trim("\r\n\t 我的 应用\t\r\n "), "我的 应用");
    EXPECT_EQ(ContentProcessWnd::Trim(" \t\r\n"), "");
    EXPECT_EQ(ContentProcessWnd::Trim("x"), "x");
}

// A failed lock is told in Chinese from its kind, never from the task's English text.
TEST(AssemblyValuesTest, AFailedLockIsToldInChineseByItsKind) {
    struct Case {
        LockFailure kind;
        const char* text;
    };
    // BooksFolder and AppFolder map to the same text, so the message alone does not tell which of
    // the two folders failed.
    const Case cases[] = {
        {LockFailure::Stopped, "加密已被中止"},
        {LockFailure::ContentKey, "无法生成内容密钥"},
        {LockFailure::UserId, "当前用户的标识不能用作应用文件夹名"},
        {LockFailure::BooksFolder, "无法创建应用文件夹"},
        {LockFailure::AppFolder, "无法创建应用文件夹"},
        {LockFailure::SharedUnpackFolder, "两本电子书使用了同一个解压文件夹"},
        {LockFailure::BookUnreadable, "电子书文件无法读取"},
        {LockFailure::DiskFull, "磁盘空间不足"},
        {LockFailure::Protect, "电子书无法加密"},
        {LockFailure::Pack, "电子书无法打包"},
        {LockFailure::Manifest, "无法写入应用清单文件"},
        {LockFailure::DatabaseOpen, "无法打开本地数据库"},
        {LockFailure::DatabaseRecord, "无法将应用记录到本地数据库"},
        {LockFailure::Unexpected, "未知错误"},
    };
    for (const Case& c : cases) EXPECT_EQ(ContentProcessWnd::LockFailureText(c.kind), c.text);
    // Given a zero-based book index and a title, the text gains a suffix in full-width
    // parentheses. Index 1 becomes the second book, followed by the title in book-title marks.
    EXPECT_EQ(ContentProcessWnd::LockFailureText(LockFailure::Protect, 1, "夏之书"),
              "电子书无法加密（第2本电子书《夏之书》）");
    // With an index but no title, the suffix gives only the position: index 0 names the first
    // book.
    EXPECT_EQ(ContentProcessWnd::LockFailureText(LockFailure::BookUnreadable, 0), "电子书文件无法读取（第1本电子书）");
}

TEST_F(AssemblyFormTest, AValueThatFailsItsCheckKeepsTheWindowAsTyped) {
    auto book = Book("book.epub");
    // The first lock is clicked with no books, so only the no-books box appears. The values are
    // typed only after a book is in the list.
    RunMain(Join({
        OpenDetails(),
        // Without books the values are not even looked at.
        {ClickLock()},
        Answer("请添加电子书！", "confirm", "assembly-no-books-box"),
        {ChooseBooks({book}), WaitRows(1)},
        Type("  我的应用 ", "3.505", "2"),
        {ClickLock()},
        Answer("价格不能低于0.01元！", "confirm", "assembly-bad-price-box"),
        {Do([&] {
             EXPECT_NE(Details(), nullptr);
             // The field still has its surrounding spaces, so a refused lock writes no trimmed
             // text back into the fields.
             EXPECT_EQ(TextOf(details_, "appName"), "  我的应用 ");
             EXPECT_EQ(TextOf(details_, "appPrice"), "3.505");
             EXPECT_EQ(TextOf(details_, "present"), "2");
             // The book stays listed and no app row is stored.
             EXPECT_EQ(Books()->BookCount(), 1u);
             EXPECT_TRUE(StoredApps().empty());
             Screenshot(main_, "assembly-details-typed");
         }),
         CloseMain()},
    }));
    // Each entry is "caption|text", in the order the boxes appeared. The no-books box is a notice
    // and the bad price an error prompt. The spaced name raised no box of its own.
    EXPECT_EQ(boxes_, (std::vector<std::string>{"提示信息|请添加电子书！", "错误提示|价格不能低于0.01元！"}));
}

TEST_F(AssemblyFormTest, AClickOnAChapterFreesItAndEveryOneBefore) {
    auto book = Book("book.epub", {.title = "五章书", .chapters = 5});
    // Selected chapter count, read through the chapter window's object.
    auto selected = [this] { return WindowObject<ContentListWnd>(chapters_)->SelectedCount(); };
    // One letter per chapter, 'y' where the check box shows the checked image. "yyyyn" means the
    // first four are ticked.
    auto checks = [this] {
        std::string marks;
        for (int i = 0; i < 5; ++i) marks += CheckImage(i) == "check_box_y.png" ? 'y' : 'n';
        return marks;
    };
    // The normal image of the first row's chapter button. It changes from readNormal.png to
    // readNormal_s.png once free chapters are stored.
    auto callerImage = [this] { return As<CButtonUI>(RowControl(0, "setContentBtn"))->GetNormalImage(); };
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({book}), WaitRows(1)},
        OpenChapters(0),
        {Do([&] {
             EXPECT_EQ(TextOf(chapters_, "bookName"), "五章书");
             EXPECT_EQ(checks(), "nnnnn");
             // Ticking the fourth box (index 3) also ticks every earlier one: "nnnnn" becomes
             // "yyyyn" with a count of 4.
             ClickControl(ChapterCheckBox(3));
         }),
         Do([&] {
             EXPECT_EQ(checks(), "yyyyn");
             EXPECT_EQ(selected(), 4);
             // Clicking an already ticked earlier box (index 1) does not untick it. It clears
             // every box after it, leaving "yynnn" and a count of 2.
             ClickControl(ChapterCheckBox(1));
         }),
         Do([&] {
             EXPECT_EQ(checks(), "yynnn");
             EXPECT_EQ(selected(), 2);
             Screenshot(main_, "assembly-chapter-window");
             // Back stores nothing.
             ClickControl(Control(chapters_, "backBtn"));
         }),
         [] { return !FindWindowOfClass("VellContentListWnd"); }, Do([&] {
             // Two chapters were ticked, but back left the stored count at 0.
             EXPECT_EQ(Books()->FreeChapterCounts(), std::vector<int>{0});
             EXPECT_EQ(callerImage(), "readNormal.png");
         })},
        // Confirming with none selected keeps the count and the button.
        SetFree(0, 0),
        {Do([&] {
            // Confirming 0 changes neither the stored count nor the button image.
            EXPECT_EQ(Books()->FreeChapterCounts(), std::vector<int>{0});
            EXPECT_EQ(callerImage(), "readNormal.png");
        })},
        SetFree(0, 3),
        {Do([&] {
            // Confirming 3 stores the count and swaps the button image to the _s variant. The
            // control keeps its name.
            EXPECT_EQ(Books()->FreeChapterCounts(), std::vector<int>{3});
            EXPECT_EQ(callerImage(), "readNormal_s.png");
            EXPECT_EQ(RowControl(0, "setContentBtn")->GetName(), "setContentBtn");
            Screenshot(bookPane_, "assembly-book-list-chapters-set");
        })},
        // Opened again it shows the stored count; the last chapter frees them all.
        OpenChapters(0),
        {Do([&] {
             // Reopened, the window ticks the three stored chapters in advance.
             EXPECT_EQ(checks(), "yyynn");
             EXPECT_EQ(selected(), 3);
             // Ticking the last box ticks all five, so the confirmed count becomes 5.
             ClickControl(ChapterCheckBox(4));
         }),
         Do([&] { ClickControl(Control(chapters_, "confirmBtn")); }),
         [] { return !FindWindowOfClass("VellContentListWnd"); },
         Do([&] { EXPECT_EQ(Books()->FreeChapterCounts(), std::vector<int>{5}); }), CloseMain()},
    }));
}

TEST_F(AssemblyFormTest, BackDiscardsTheBooksOnlyOnAnExplicitYes) {
    auto a = Book("a.epub", {.title = "甲"});
    auto b = Book("b.epub", {.title = "乙"});
    // The two unpack folders, captured before the first back. They are checked to survive a no and
    // to be removed after a yes.
    std::vector<std::string> folders;
    // Each call builds a new step, so the same click can appear several times in one list.
    auto back = [this] { return Do([this] { ClickControl(Control(details_, "backBtn")); }); };
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({a, b}), WaitRows(2), Do([&] { folders = Books()->UnpackFolders(); }), back()},
        Answer(kDiscard, "no", "assembly-discard-question"),
        {Do([&] { EXPECT_NE(Details(), nullptr); }), back()},
        Answer(kDiscard, "escape"),
        {Do([&] {
             EXPECT_NE(Details(), nullptr);
             EXPECT_EQ(Books()->BookCount(), 2u);
             // After the no and the escape, every unpack folder still exists. A failure prints its
             // path.
             for (const auto& f : folders) EXPECT_TRUE(IsFolder(f)) << f;
         }),
         back()},
        Answer(kDiscard, "yes"),
        {WaitDetailsClosed(), Do([&] {
             EXPECT_TRUE(GoneSoon(folders));
             // Only the new-app entry is in the top list, so no app was added.
             EXPECT_EQ(MainList("topArea")->GetCount(), 1);
             EXPECT_TRUE(StoredApps().empty());
         })},
        // Without books it closes without asking.
        OpenDetails(),
        {back(), WaitDetailsClosed(), Do([&] { EXPECT_FALSE(BoxShowing()); }), CloseMain()},
    }));
    // Exactly three questions came (no, escape, yes), all with the same caption and text. The last
    // back, with no books, asked nothing.
    EXPECT_EQ(boxes_, std::vector<std::string>(3, std::string("提示信息|") + kDiscard));
}

// Closing the details window, by its back button or with the main window, frees each of its
// panes once and touches none after it is gone (a leak or memory checker sees the rest).
TEST_F(AssemblyFormTest, TheDetailsWindowClosesCleanlyAgainAndAgain) {
    auto book = Book("book.epub");
    Steps steps;
    // Each round appends one open and one back-and-wait to the steps built so far, giving ten
    // rounds in one list.
    for (int round = 0; round < 10; ++round)
        steps = Join(
            {steps, OpenDetails(), {Do([this] { ClickControl(Control(details_, "backBtn")); }), WaitDetailsClosed()}});
    // The last round closes through the main window while the details window holds a book, which
    // covers the other way of closing.
    RunMain(Join({steps, OpenDetails(), {ChooseBooks({book}), WaitRows(1), CloseMain()}}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(AssemblyFormTest, TabMovesFromNameToPriceToPresentationsAndNoFurther) {
    RunMain(Join({
        OpenDetails(),
        {Do([&] { ClickControl(Control(details_, "appName")); }), Do([&] {
             EXPECT_EQ(Focused(), "appName");
             PressKey(details_, SDLK_TAB);
         }),
         Do([&] {
             EXPECT_EQ(Focused(), "appPrice");
             PressKey(details_, SDLK_TAB);
         }),
         Do([&] {
             EXPECT_EQ(Focused(), "present");
             // A third Tab leaves focus on the presentations field. It neither wraps to the name
             // nor leaves the form.
             PressKey(details_, SDLK_TAB);
         }),
         Do([&] { EXPECT_EQ(Focused(), "present"); }), CloseMain()},
    }));
}

TEST_F(AssemblyFormTest, TabTakesTheTypingToTheNextFieldAndEscapeClosesNothing) {
    RunMain(Join({
        OpenDetails(),
        {Do([&] { TypeInto(Control(details_, "appName"), "名字"); }), Do([&] { PressKey(details_, SDLK_TAB); }),
         Do([&] {
             // What is typed after the Tab lands in the price.
             SDL_Event e{};
             // The raw SDL text-input event is addressed to the details window's SDL id. This
             // makes it reach whichever control has focus after the Tab, unlike TypeInto, which
             // names a control.
             e.type = SDL_TEXTINPUT;
             e.text.windowID = GetSdlWindowId(details_);
             // The event's fixed text buffer holds "12" and its terminator.
             std::strcpy(e.text.text, "12");
             SDL_PushEvent(&e);
         }),
         Do([&] {
             EXPECT_EQ(TextOf(details_, "appName"), "名字");
             EXPECT_EQ(TextOf(details_, "appPrice"), "12");
             EXPECT_EQ(Focused(), "appPrice");
             // Escape in the details window must close nothing.
             PressKey(details_, SDLK_ESCAPE);
         }),
         Do([&] {
             EXPECT_NE(Details(), nullptr);
             // Clicking the book list gives the book pane focus, so the next Escape goes to that
             // pane.
             ClickControl(Control(bookPane_, "bookList"));
         }),
         Do([&] { PressKey(bookPane_, SDLK_ESCAPE); }), Do([&] {
             // Neither Escape closed a pane or raised a box, and the price typed after the Tab is
             // still there.
             EXPECT_NE(Details(), nullptr);
             EXPECT_NE(Books(), nullptr);
             EXPECT_NE(Picture(), nullptr);
             EXPECT_FALSE(BoxShowing());
             EXPECT_EQ(TextOf(details_, "appPrice"), "12");
         }),
         CloseMain()},
    }));
}
