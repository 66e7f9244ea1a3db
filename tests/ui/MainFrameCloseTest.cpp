// Closing the main window while work is under way: books in the open app details, a running
// transfer, deletion or lock. Every way the publisher closes the window asks first, and only
// "是" ends the program; nothing under way, or the session ending, closes without a word.
#include <signal.h>

#include "support/ui/UiTestKit.h"
#include "app/CProgressWnd.h"
#include "app/FileDialogAnswers.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;

namespace {

const char kBooksQuestion[] = "当前的信息将会被删除，确定继续吗？";
const char kTaskQuestion[] = "任务仍在进行，确定要停止并退出吗？";

// The ways the publisher closes the main window.
enum class Way { CloseButton, WindowManager, CloseMessage };
const char* NameOf(Way way) {
    switch (way) {
        case Way::CloseButton: return "the close button";
        case Way::WindowManager: return "the window manager's close";
        case Way::CloseMessage: return "WM_CLOSE";
    }
    return "";
}
const Way kWays[] = {Way::CloseButton, Way::WindowManager, Way::CloseMessage};

// Shows a progress window over the details window, as a lock does, from the message loop (a
// step must not run a modal loop itself).
class LockStandIn : public MessageTarget {
public:
    LockStandIn() : handle_(RegisterWindowHandle(this)) {}
    ~LockStandIn() override { UnregisterWindowHandle(handle_); }
    void Start(HWND details) {
        details_ = details;
        PostMessage(handle_, WM_USER, 0, 0);
    }
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_USER) ShowProgress(new CProgressWnd, details_, details_, "正在加密，请稍后...", 230, 160);
        return 0;
    }

private:
    HWND handle_;
    HWND details_ = nullptr;
};

class MainFrameCloseTest : public PublishingWindowTest {
protected:
    Step CloseBy(Way way) {
        return Do([this, way] {
            switch (way) {
                case Way::CloseButton: ClickControl(Control(main_, "closebtn")); break;
                // The window manager's close reaches the window as the system Close command.
                case Way::WindowManager: PostMessage(main_, WM_SYSCOMMAND, SC_CLOSE, 0); break;
                case Way::CloseMessage: PostMessage(main_, WM_CLOSE, 0, 0); break;
            }
        });
    }
    // Waits for the question and checks it is the one asked, with its caption and buttons.
    Step WaitQuestion(const std::string& text, const std::string& why) {
        return [this, text, why] {
            box_ = FindWindowOfClass("VellMsgBox");
            if (!box_ || TextOf(box_, "msg") != text) return false;
            EXPECT_EQ(TextOf(box_, "caption"), "提示信息") << why;
            EXPECT_EQ(TextOf(box_, "yes"), "是") << why;
            EXPECT_EQ(TextOf(box_, "no"), "否") << why;
            EXPECT_EQ(Control(box_, "confirm"), nullptr) << why;
            return true;
        };
    }
    // Closes the window this way, is asked `question` and clicks `button` ("yes" or "no"),
    // noting the question in boxes_; saves the question as a screenshot when named. A "yes"
    // ends the program, and with it the steps.
    Steps CloseAndAnswer(Way way, const std::string& question, const std::string& button,
                         const std::string& screenshot = "") {
        Steps steps{CloseBy(way), WaitQuestion(question, NameOf(way)), Do([this, button, screenshot] {
                        boxes_.push_back(TextOf(box_, "msg"));
                        if (!screenshot.empty()) Screenshot(box_, screenshot);
                        ClickControl(Control(box_, button));
                    })};
        if (button != "yes") steps.push_back([this] { return !IsWindow(box_); });
        return steps;
    }
    // As CloseAndAnswer with "no": the window stays, and nothing more is asked.
    Steps CloseAndRefuse(Way way, const std::string& question) {
        Steps steps = CloseAndAnswer(way, question, "no");
        // A second question would come right after the first.
        steps.push_back(Linger(4));
        steps.push_back(Do([this, way] {
            EXPECT_FALSE(BoxShowing()) << NameOf(way) << " asked twice";
            EXPECT_TRUE(IsWindow(main_)) << NameOf(way);
        }));
        return steps;
    }
    Steps AddBooks(int count) {
        std::vector<std::string> books;
        for (int i = 0; i < count; ++i) books.push_back(Book("书" + std::to_string(i) + ".epub").string());
        return {ChooseBooks(books), WaitRows(count)};
    }
    static Step Linger(int ticks) {
        auto left = std::make_shared<int>(ticks);
        return [left] { return --*left <= 0; };
    }
    // Runs the main window until the program ends by the quit request alone, which leaves its
    // window standing; it is destroyed afterwards, as the program's shut-down does.
    void RunMainUntilQuit(Steps steps) {
        ScriptedSteps script(std::move(steps), 25, 20000);
        frame_ = new MainFrame;
        HWND hwnd = frame_->Create(nullptr, "Quillora", WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW, 0, 0, 600, 800);
        ASSERT_NE(hwnd, nullptr);
        frame_->CenterWindow();
        frame_->ShowWindow(true);
        RunUntilQuit();
        EXPECT_TRUE(script.Finished()) << "the program ended before its steps";
        EXPECT_TRUE(IsWindow(hwnd)) << "the window was closed, not the session ended";
        EXPECT_FALSE(BoxShowing());
        DestroyWindow(hwnd);
        frame_ = nullptr;
    }
};

}  // namespace

TEST_F(MainFrameCloseTest, BooksInTheDetailsWindowAreKeptUnlessThePublisherSaysYes) {
    Steps steps = Join({{WaitMain()}, OpenDetails(), AddBooks(2)});
    for (Way way : kWays)
        for (const Step& s : CloseAndRefuse(way, kBooksQuestion)) steps.push_back(s);
    steps.push_back(Do([this] {
        // Everything as it was: the details window with its books.
        ASSERT_TRUE(IsWindow(details_));
        EXPECT_EQ(Books()->BookCount(), 2u);
        EXPECT_EQ(BookList()->GetCount(), 3);
        EXPECT_EQ(FindWindowOfClass(ContentProcessWnd::kClassName), details_);
    }));
    for (const Step& s : CloseAndAnswer(Way::CloseButton, kBooksQuestion, "yes", "main-close-books-question"))
        steps.push_back(s);
    RunMain(std::move(steps));
    EXPECT_EQ(boxes_, std::vector<std::string>(4, kBooksQuestion));
}

TEST_F(MainFrameCloseTest, YesEndsTheProgramWhicheverWayTheWindowWasClosed) {
    for (Way way : {Way::WindowManager, Way::CloseMessage}) {
        boxes_.clear();
        RunMain(Join({{WaitMain()}, OpenDetails(), AddBooks(1), CloseAndAnswer(way, kBooksQuestion, "yes")}));
        EXPECT_EQ(boxes_.size(), 1u) << NameOf(way);
        ResetQuit();
    }
}

TEST_F(MainFrameCloseTest, EachRunningKindOfTaskAsksTheTaskQuestionAndNoKeepsItCounted) {
    struct Case {
        const char* what;
        int publish, download, deleting;
    };
    const Case cases[] = {{"an upload", 1, 0, 0}, {"a download", 0, 1, 0}, {"a deletion", 0, 0, 1}};
    Steps steps{WaitMain(), WaitPublished(0)};
    for (const Case& c : cases) {
        // The counts stand in for tasks that run; the question must not change them.
        steps.push_back(Do([this, c] { frame_->SetTaskCounts(c.publish, c.download, c.deleting); }));
        for (Way way : kWays)
            for (const Step& s : CloseAndRefuse(way, kTaskQuestion)) steps.push_back(s);
        // Log-out still sees the task: its refusal names it.
        steps.push_back(Do([this] { ClickControl(Control(main_, "logout")); }));
        steps.push_back(Do([this] { ClickControl(Control(main_, "userLogout")); }));
        steps.push_back(WaitBox(c.publish ? "待上传任务完成后注销！"
                                : c.download ? "待下载任务完成后注销！"
                                             : "待删除任务完成后注销！"));
        steps.push_back(Do([this] { ClickControl(Control(box_, "confirm")); }));
        steps.push_back(WaitNoBox());
        steps.push_back(Do([this] { frame_->SetTaskCounts(0, 0, 0); }));
    }
    // With nothing under way any more, the close button closes at once.
    steps.push_back(CloseBy(Way::CloseButton));
    RunMain(std::move(steps));
    EXPECT_EQ(boxes_.size(), 9u);
}

TEST_F(MainFrameCloseTest, NoLeavesARealDownloadRunningToItsEnd) {
    AddBuiltApps({"正在下载"});
    const auto target = home_->path() / "downloads" / "正在下载.apk";
    std::filesystem::create_directories(target.parent_path());
    RunMain({
        WaitMain(),
        WaitPublished(1),
        Do([&] {
            // Slow replies keep the download running while the question is open.
            ASSERT_TRUE(service_->SetFaults("delay-ms=1500"));
            QueueFileDialogAnswer({target.string()});
            ClickControl(ItemControl(main_, "bottomArea", 0, "downloadBtn"));
        }),
        [&] { return Shown("bottomArea", 0) == "01-34---"; },
        CloseBy(Way::WindowManager),
        WaitQuestion(kTaskQuestion, "a download"),
        Do([&] {
            Screenshot(box_, "main-close-task-question");
            ClickControl(Control(box_, "no"));
        }),
        [&] { return !BoxShowing() && Shown("bottomArea", 0) == "012---6-"; },
        Do([&] {
            ASSERT_TRUE(service_->SetFaults("delay-ms=0"));
            EXPECT_EQ(LoadFile(target), LoadFile(AppFile(1)));
        }),
        // The download is over: nothing is asked any more.
        CloseBy(Way::WindowManager),
    });
}

TEST_F(MainFrameCloseTest, ATaskAndBooksTogetherAskOnlyTheTaskQuestion) {
    RunMain(Join({
        {WaitMain()},
        OpenDetails(),
        AddBooks(1),
        {Do([this] { frame_->SetTaskCounts(0, 0, 1); })},
        CloseAndRefuse(Way::CloseButton, kTaskQuestion),
        {Do([this] {
            EXPECT_EQ(Books()->BookCount(), 1u);
            frame_->SetTaskCounts(0, 0, 0);
        })},
        // The task is over; the books are still there and ask their own question.
        CloseAndRefuse(Way::CloseButton, kBooksQuestion),
        CloseAndAnswer(Way::CloseButton, kBooksQuestion, "yes"),
    }));
    EXPECT_EQ(boxes_, (std::vector<std::string>{kTaskQuestion, kBooksQuestion, kBooksQuestion}));
}

TEST_F(MainFrameCloseTest, ALockUnderWayAsksTheTaskQuestion) {
    LockStandIn lock;
    RunMain(Join({
        {WaitMain()},
        OpenDetails(),
        AddBooks(1),
        {Do([&] { lock.Start(details_); }), [] { return FindWindowOfClass("CProgressWnd") != nullptr; }},
        // The progress window holds the main window: only the window manager's messages reach it.
        CloseAndRefuse(Way::CloseMessage, kTaskQuestion),
        {Do([] {
             ASSERT_NE(FindWindowOfClass("CProgressWnd"), nullptr) << "the lock's window went";
             DestroyWindow(FindWindowOfClass("CProgressWnd"));
         }),
         [] { return FindWindowOfClass("CProgressWnd") == nullptr; }},
        // Without the lock, the books ask their own question.
        CloseAndRefuse(Way::CloseMessage, kBooksQuestion),
        {Do([this] { EXPECT_EQ(Books()->BookCount(), 1u); })},
        CloseAndAnswer(Way::CloseButton, kBooksQuestion, "yes"),
    }));
    EXPECT_EQ(boxes_, (std::vector<std::string>{kTaskQuestion, kBooksQuestion, kBooksQuestion}));
}

TEST_F(MainFrameCloseTest, NothingUnderWayClosesWithoutAQuestion) {
    for (Way way : kWays) {
        // An empty details window has nothing to lose either.
        RunMain(Join({{WaitMain()}, OpenDetails(), {Do([this] { EXPECT_EQ(Books()->BookCount(), 0u); }), CloseBy(way)}}));
        EXPECT_TRUE(boxes_.empty()) << NameOf(way);
        ResetQuit();
    }
}

TEST_F(MainFrameCloseTest, TheSessionEndingClosesWithoutAQuestion) {
    RunMainUntilQuit(Join({
        {WaitMain()},
        OpenDetails(),
        AddBooks(1),
        {Do([this] { frame_->SetTaskCounts(1, 1, 1); }), Do([] {
             // The window system turns SIGTERM into its quit event; without its handler the
             // test pushes that event itself rather than end the test program.
             struct sigaction current {};
             ASSERT_EQ(sigaction(SIGTERM, nullptr, &current), 0);
             if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
                 kill(getpid(), SIGTERM);
             } else {
                 SDL_Event quit{};
                 quit.type = SDL_QUIT;
                 SDL_PushEvent(&quit);
             }
         })},
    }));
    EXPECT_TRUE(boxes_.empty());
}
