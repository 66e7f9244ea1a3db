// The fixture of the assembly tests (declared in UiTestKit.h): the program's main window,
// signed in by itself and driven by steps, and the app details window its new-app item opens.
#include <algorithm>

#include "app/FileDialogAnswers.h"
#include "platform/Folders.h"
#include "store/LocalDatabase.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/MainFrame.h"
#include "ui/PictureWnd.h"

namespace vell::test {

void DetailsWindowTest::SetUp() {
    UiTest::SetUp();
    // Unpacked books go below the test's folder, where the test can see them go.
    std::filesystem::create_directories(home_->path() / "tmp");
    // TMPDIR is restored when tmpDir_ is reset in TearDown, which happens before the base
    // fixture's teardown.
    tmpDir_ = std::make_unique<ScopedEnv>("TMPDIR", (home_->path() / "tmp").string());
    // Answers queued by an earlier case would otherwise be taken by this case's file dialogs.
    ClearFileDialogAnswers();
    // userId_ is the user whose rows StoredApps lists. The user is also stored with its password
    // so the main window can sign in by itself.
    userId_ = RegisterAccount("publisher@example.com", "secret1");
    StoreUser("publisher@example.com", "secret1", "1", "1", "1");
}

void DetailsWindowTest::TearDown() {
    ClearFileDialogAnswers();
    tmpDir_.reset();
    UiTest::TearDown();
}

void DetailsWindowTest::RunMain(Steps steps, std::function<void(MainFrame&)> prepare) {
    // The script lives for the whole run, so its steps are tried while RunUntilQuit drives the
    // window.
    ScriptedSteps script(std::move(steps), 25, 20000);
    frame_ = new MainFrame;
    // prepare runs before Create, so it can set up the frame before its window exists.
    if (prepare) prepare(*frame_);
    HWND hwnd = frame_->Create(nullptr, "Quillora", WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW, 0, 0, 600, 800);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_FALSE(frame_->SignInRefused());
    frame_->CenterWindow();
    frame_->ShowWindow(true);
    RunUntilQuit();
    // The close-answer script is dropped after the loop, whether or not it ever ran.
    closeAnswer_.reset();
    EXPECT_TRUE(script.Finished()) << "the program ended before its steps";
    EXPECT_FALSE(IsWindow(hwnd));
    // frame_ is only cleared here, not deleted, once its window is gone.
    frame_ = nullptr;
}

DetailsWindowTest::Steps DetailsWindowTest::Join(std::initializer_list<Steps> parts) {
    Steps all;
    // Parts are appended in the order listed, so their steps run in that order.
    for (const Steps& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

DetailsWindowTest::Step DetailsWindowTest::Do(std::function<void()> f) { return test::Do(std::move(f)); }

DetailsWindowTest::Steps DetailsWindowTest::OpenDetails() {
    // Waits for the main window, clicks the picture button of the last top-area item, then waits
    // until the details window, both panes, the details object and the book pane's newBtn all
    // exist.
    return {
        [this] { return (main_ = FindWindowOfClass(MainFrame::kClassName)) != nullptr; },
        Do([this] {
            CContainerUI* top = MainList("topArea");
            ASSERT_GT(top->GetCount(), 0);
            // The new-app item is the last one; its picture button opens the details window.
            ClickControl(AsContainer(top->GetItemAt(top->GetCount() - 1))->GetItemAt(0));
        }),
        [this] {
            details_ = FindWindowOfClass(ContentProcessWnd::kClassName);
            bookPane_ = FindWindowOfClass(CBookListWnd::kClassName);
            picturePane_ = FindWindowOfClass(PictureWnd::kClassName);
            return details_ && bookPane_ && picturePane_ && Details() && Control(bookPane_, "newBtn");
        },
    };
}

DetailsWindowTest::Step DetailsWindowTest::ChooseBooks(std::vector<std::string> paths) {
    return Do([this, paths] {
        // The answer is queued before the click, so the file dialog that newBtn opens takes these
        // paths instead of asking.
        QueueFileDialogAnswer(paths);
        ClickControl(Control(bookPane_, "newBtn"));
    });
}

DetailsWindowTest::Steps DetailsWindowTest::Answer(const std::string& text, const std::string& button,
                                                   const std::string& screenshot) {
    // The box must show exactly the given text before it is answered. Its caption and message are
    // logged in boxes_ as "caption|msg". The button name "escape" presses Escape instead of
    // clicking. The last step waits for the box to close, so the following step sees the state
    // after it.
    return {
        [this, text] {
            box_ = FindWindowOfClass("VellMsgBox");
            return box_ && TextOf(box_, "msg") == text;
        },
        Do([this, button, screenshot] {
            boxes_.push_back(TextOf(box_, "caption") + "|" + TextOf(box_, "msg"));
            if (!screenshot.empty()) Screenshot(box_, screenshot);
            if (button == "escape") PressKey(box_, SDLK_ESCAPE);
            else ClickControl(Control(box_, button));
        }),
        [this] { return !IsWindow(box_); },
    };
}

bool DetailsWindowTest::BoxShowing() { return FindWindowOfClass("VellMsgBox") != nullptr; }

DetailsWindowTest::Step DetailsWindowTest::WaitRows(int rows) {
    return [this, rows] {
        // The book list holds one item more than there are books: for 2 books it must count 3. The
        // wait also needs no message box and no progress window on screen.
        return !BoxShowing() && !FindWindowOfClass("CProgressWnd") && BookList() && BookList()->GetCount() == rows + 1;
    };
}

DetailsWindowTest::Step DetailsWindowTest::WaitDetailsClosed() {
    return [] { return FindWindowOfClass(ContentProcessWnd::kClassName) == nullptr; };
}

DetailsWindowTest::Step DetailsWindowTest::CloseMain() {
    return Do([this] {
        // Whether the window asks depends on what the test left under way; when it does not,
        // the program ends and these steps are dropped unfinished.
        closeAnswer_ = std::make_unique<ScriptedSteps>(
            Steps{[] {
                HWND box = FindWindowOfClass("VellMsgBox");
                const std::string text = box ? TextOf(box, "msg") : std::string();
                if (text != "当前的信息将会被删除，确定继续吗？" && text != "任务仍在进行，确定要停止并退出吗？")
                    return false;
                ClickControl(Control(box, "yes"));
                return true;
            }},
            25, 60000);
        ClickControl(Control(main_, "closebtn"));
    });
}

DetailsWindowTest::Steps DetailsWindowTest::OpenChapters(int row) {
    return {
        Do([this, row] { ClickControl(RowControl(row, "setContentBtn")); }),
        [this] {
            chapters_ = FindWindowOfClass("VellContentListWnd");
            return chapters_ && Control(chapters_, "ContentList");
        },
    };
}

DetailsWindowTest::Steps DetailsWindowTest::Type(const std::string& name, const std::string& price,
                                                 const std::string& presentations) {
    // [=, this] copies the strings into each step, since the steps run long after this call
    // returns.
    return {Do([=, this] { TypeInto(Control(details_, "appName"), name); }),
            Do([=, this] { TypeInto(Control(details_, "appPrice"), price); }),
            Do([=, this] { TypeInto(Control(details_, "present"), presentations); })};
}

DetailsWindowTest::Steps DetailsWindowTest::SetFree(int row, int chapters) {
    return Join({OpenChapters(row),
                 {Do([=, this] {
                      // chapters counts from 1: a value of 3 clicks the third chapter's check box,
                      // at index 2. A value of 0 only confirms.
                      if (chapters > 0) ClickControl(ChapterCheckBox(chapters - 1));
                  }),
                  Do([this] { ClickControl(Control(chapters_, "confirmBtn")); }),
                  [] { return !FindWindowOfClass("VellContentListWnd"); }}});
}

DetailsWindowTest::Step DetailsWindowTest::ClickLock() {
    return Do([this] { ClickControl(Control(details_, "lockBtn")); });
}

std::vector<std::vector<std::string>> DetailsWindowTest::StoredApps() {
    sqlite3* db = nullptr;
    std::vector<DatabaseRow> rows;
    // Opens and closes its own connection on each call. Each DatabaseRow becomes one vector of
    // strings.
    OpenLocalDatabase(&db);
    CreateAppTable(db);
    ListApps(db, userId_, rows);
    CloseLocalDatabase(db);
    return {rows.begin(), rows.end()};
}

std::size_t DetailsWindowTest::LockCopies() const {
    std::size_t n = 0;
    if (std::filesystem::exists(DataRoot() / "tmp"))
        for (const auto& e : std::filesystem::directory_iterator(DataRoot() / "tmp"))
            n += e.path().filename().string().rfind("lock-", 0) == 0;
    return n;
}

// Goes from the chapter row to its first child layout and then to that layout's first child. A
// missing level at any point gives nullptr.
CControlUI* DetailsWindowTest::ChapterCheckBox(int chapter) const {
    CContainerUI* list = AsContainer(Control(chapters_, "ContentList"));
    CContainerUI* row = list ? AsContainer(list->GetItemAt(chapter)) : nullptr;
    CContainerUI* layout = row ? AsContainer(row->GetItemAt(0)) : nullptr;
    return layout ? layout->GetItemAt(0) : nullptr;
}

std::string DetailsWindowTest::CheckImage(int chapter) const {
    CControlUI* box = ChapterCheckBox(chapter);
    auto* button = As<CButtonUI>(box);
    // "<missing>" stands in when the control is absent or is not a button, so a comparison fails
    // with a readable value.
    return button ? button->GetNormalImage() : "<missing>";
}

ContentProcessWnd* DetailsWindowTest::Details() const {
    // IsWindow is checked first, so the handle of a closed window gives nullptr rather than a
    // stale object.
    return IsWindow(details_) ? WindowObject<ContentProcessWnd>(details_) : nullptr;
}

CBookListWnd* DetailsWindowTest::Books() const {
    return IsWindow(bookPane_) ? WindowObject<CBookListWnd>(bookPane_) : nullptr;
}

PictureWnd* DetailsWindowTest::Picture() const {
    return IsWindow(picturePane_) ? WindowObject<PictureWnd>(picturePane_) : nullptr;
}

CContainerUI* DetailsWindowTest::AsContainer(CControlUI* control) { return As<CContainerUI>(control); }

CContainerUI* DetailsWindowTest::BookList() const {
    return IsWindow(bookPane_) ? AsContainer(Control(bookPane_, "bookList")) : nullptr;
}

CControlUI* DetailsWindowTest::RowControl(int row, const std::string& name) const {
    CContainerUI* list = BookList();
    // Only book rows count. The extra list item is the last one, so row must be below count - 1.
    if (!list || row < 0 || row + 1 >= list->GetCount()) return nullptr;
    // Searches depth-first through nested containers, and the first control with the name wins.
    // The std::function lets the lambda call itself.
    std::function<CControlUI*(CControlUI*)> find = [&](CControlUI* c) -> CControlUI* {
        if (!c) return nullptr;
        if (c->GetName() == name) return c;
        if (CContainerUI* box = AsContainer(c))
            for (int i = 0; i < box->GetCount(); ++i)
                if (CControlUI* found = find(box->GetItemAt(i))) return found;
        return nullptr;
    };
    return find(list->GetItemAt(row));
}

CContainerUI* DetailsWindowTest::MainList(const char* name) const { return AsContainer(Control(main_, name)); }

std::string DetailsWindowTest::AppName(int item) const {
    CContainerUI* top = MainList("topArea");
    CContainerUI* entry = top ? AsContainer(top->GetItemAt(item)) : nullptr;
    // Each top-area item holds its label as its second child.
    CControlUI* label = entry ? entry->GetItemAt(1) : nullptr;
    return label ? label->GetText() : "<missing>";
}

std::filesystem::path DetailsWindowTest::Book(const std::string& name, const TestBook& book) const {
    // Writes the book at File(name) and returns that path, ready for ChooseBooks.
    auto path = File(name);
    WriteTestBook(path, book);
    return path;
}

}  // namespace vell::test
