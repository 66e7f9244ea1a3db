// Books from the command line in the main window: those named at start open in a new app once
// the publisher has signed in, and those a later start hands over are added to the open app
// details, or open a new app, as dropped books are, with the same checks and boxes.
#include <future>

#include "app/SingleInstance.h"
#include "store/LocalDatabase.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/MainFrame.h"
#include "ui/PictureWnd.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

const char kFormatError[] = "文件格式错误，请重新选择文件！";
const char kDamaged[] = "电子书文件可能损坏！";

class BookArgumentsTest : public DetailsWindowTest {
protected:
    void SetUp() override {
        DetailsWindowTest::SetUp();
        fs::create_directories(home_->path() / "runtime");
        fs::permissions(home_->path() / "runtime", fs::perms::owner_all);
        runtime_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (home_->path() / "runtime").string());
        instance_ = std::make_unique<SingleInstance>();
        auto outcome = instance_->Start({});
        ASSERT_EQ(outcome.role, SingleInstance::Role::Primary) << outcome.message;
        a_ = Book("a.epub", {.title = "甲书"});
        b_ = Book("b.epub", {.title = "乙书"});
        c_ = Book("c.epub", {.title = "丙书"});
    }
    void TearDown() override {
        instance_.reset();
        runtime_.reset();
        DetailsWindowTest::TearDown();
    }

    // Creates the main window as the program does, with the books named at start and the
    // socket of this run, and runs until the program ends.
    void RunWith(const std::vector<std::string>& startBooks, Steps steps) {
        RunMain(std::move(steps), [&](MainFrame& frame) {
            frame.SetStartBooks(startBooks);
            frame.SetHandOverSource(instance_.get());
        });
    }

    // A later start of the program with these books, from a thread of its own as another
    // process would be; the running one takes them without its window's help.
    static Step HandOver(std::vector<std::string> books) {
        return Do([books] {
            auto outcome = std::async(std::launch::async, [&books] {
                               SingleInstance later;
                               return later.Start(books);
                           }).get();
            EXPECT_EQ(outcome.role, SingleInstance::Role::HandedOver) << outcome.message;
        });
    }
    // Waits for app details that were not opened before (`previous` gone or never set).
    Step WaitNewDetails(HWND previous = nullptr) {
        return [this, previous] {
            if (previous && IsWindow(previous)) return false;
            details_ = FindWindowOfClass(ContentProcessWnd::kClassName);
            bookPane_ = FindWindowOfClass(CBookListWnd::kClassName);
            picturePane_ = FindWindowOfClass(PictureWnd::kClassName);
            return (main_ = FindWindowOfClass(MainFrame::kClassName)) && details_ && bookPane_ && Books();
        };
    }
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (int i = 0; BookList() && i + 1 < BookList()->GetCount(); ++i)
            titles.push_back(RowControl(i, "bookName")->GetText());
        return titles;
    }
    static int DetailsWindows() {
        int n = 0;
        for (HWND hwnd : ListWindowsByShowOrder()) n += GetWindowClassName(hwnd) == ContentProcessWnd::kClassName;
        return n;
    }

    std::unique_ptr<ScopedEnv> runtime_;
    std::unique_ptr<SingleInstance> instance_;
    fs::path a_, b_, c_;
};

}  // namespace

// What a drop of the same files does: rows for books, the format box for a set with a file that
// is not an EPUB, the damaged-book box for a file that is not there.
TEST_F(BookArgumentsTest, BooksNamedAtStartOpenInANewAppAfterTheSignIn) {
    struct Case {
        const char* what;
        std::vector<std::string> books;
        std::string box;  // "caption|text" of the box answered, if one comes
        std::vector<std::string> titles;
    } cases[] = {
        {"two books", {a_.string(), b_.string()}, "", {"甲书", "乙书"}},
        {"one file is not a book",
         {a_.string(), File("notes.txt").string()},
         std::string("错误提示|") + kFormatError,
         {}},
        {"a file that is not there",
         {File("missing.epub").string(), b_.string()},
         "错误信息|" + File("missing.epub").string() + "\n" + kDamaged,
         {"乙书"}},
    };
    WriteFile(File("notes.txt"), "not a book");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.clear();
        Steps answer = c.box.empty() ? Steps{} : Answer(c.box.substr(c.box.find('|') + 1));
        RunWith(c.books, Join({
                             answer,
                             {WaitNewDetails(), WaitRows(static_cast<int>(c.titles.size())), Do([&] {
                                  EXPECT_EQ(Titles(), c.titles);
                                  EXPECT_TRUE(frame_->WaitingBooks().empty());
                                  EXPECT_EQ(TextOf(details_, "title"), MainFrame::kNewAppText);
                                  if (c.box.empty()) Screenshot(main_, "book-arguments-at-start");
                              }),
                              CloseMain()},
                         }));
        EXPECT_EQ(boxes_, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
    }
}

TEST_F(BookArgumentsTest, BooksWaitWhileTheLoginWindowShows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    ClearAutoLogin(db, "publisher@example.com");
    CloseLocalDatabase(db);
    HWND login = nullptr;
    RunWith({a_.string()},
            {
                [&] { return (login = FindWindowOfClass("LoginWnd")) != nullptr; },
                HandOver({c_.string()}),
                Do([&] {
                    EXPECT_EQ(FindWindowOfClass(MainFrame::kClassName), nullptr);
                    EXPECT_EQ(FindWindowOfClass(ContentProcessWnd::kClassName), nullptr);
                    EXPECT_EQ(frame_->WaitingBooks(), (std::vector<std::string>{a_.string(), c_.string()}));
                    ClickControl(Control(login, "loginbtn"));
                }),
                WaitNewDetails(),
                WaitRows(2),
                Do([&] {
                    EXPECT_EQ(Titles(), (std::vector<std::string>{"甲书", "丙书"}));
                }),
                CloseMain(),
            });
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(BookArgumentsTest, HandedOverBooksJoinTheOpenDetailsOrOpenANewApp) {
    WriteFile(File("notes.txt"), "not a book");
    HWND first = nullptr;
    RunWith({},
            Join({
                OpenDetails(),
                {ChooseBooks({a_.string()}), WaitRows(1),
                 // A book added before is skipped, as a drop skips it.
                 HandOver({b_.string(), a_.string()}), WaitRows(2), Do([&] {
                     EXPECT_EQ(Titles(), (std::vector<std::string>{"甲书", "乙书"}));
                     EXPECT_EQ(DetailsWindows(), 1);
                     Screenshot(main_, "book-arguments-handed-over");
                 }),
                 HandOver({File("notes.txt").string()})},
                Answer(kFormatError),
                {WaitRows(2),
                 // A start without books only brings the window forward.
                 HandOver({}), Do([&] {
                     EXPECT_EQ(Titles(), (std::vector<std::string>{"甲书", "乙书"}));
                     EXPECT_EQ(DetailsWindows(), 1);
                     EXPECT_TRUE(IsWindowVisible(main_));
                     first = details_;
                     ClickControl(Control(details_, "backBtn"));
                 }),
                 // While the question is up, books wait for it.
                 [&] { return (box_ = FindWindowOfClass("VellMsgBox")) != nullptr; }, HandOver({c_.string()}), Do([&] {
                     EXPECT_EQ(frame_->WaitingBooks(), std::vector<std::string>{c_.string()});
                     EXPECT_EQ(Titles(), (std::vector<std::string>{"甲书", "乙书"}));
                     ClickControl(Control(box_, "yes"));
                 }),
                 // The app they waited for is gone: they open a new one.
                 WaitNewDetails(first), WaitRows(1), Do([&] {
                     EXPECT_EQ(Titles(), std::vector<std::string>{"丙书"});
                     EXPECT_TRUE(frame_->WaitingBooks().empty());
                     EXPECT_EQ(DetailsWindows(), 1);
                 }),
                 CloseMain()},
            }));
    EXPECT_EQ(boxes_, std::vector<std::string>{std::string("错误提示|") + kFormatError});
}
