// The main window with the sign-in it runs first, its two lists and its menus, against the
// development service and driven by input.
#include "ui/MainFrame.h"

#include <chrono>
#include <thread>

#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "store/LocalDatabase.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CProgressUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

using Step = ScriptedSteps::Step;

class MainFrameTest : public UiTest {
protected:
    // Creates the main window as the program does and runs until the program ends.
    void RunMain(std::vector<Step> steps) {
        ScriptedSteps script(std::move(steps), 25, 20000);
        frame_ = new MainFrame;
        // The window is created at 600 x 800, the size the program uses, and the sign-in runs
        // before Create returns, which is why the result can be read on the next line.
        HWND hwnd = frame_->Create(nullptr, "Quillora", WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW, 0, 0, 600, 800);
        ASSERT_NE(hwnd, nullptr);
        // When sign-in was refused, the window is neither centred nor shown, and the test only
        // runs the loop until the program quits; the first-start test relies on refused_ staying
        // true in that case.
        refused_ = frame_->SignInRefused();
        if (!refused_) {
            frame_->CenterWindow();
            frame_->ShowWindow(true);
        }
        // Steps run from inside this loop. A program that quits early leaves script unfinished,
        // and the window must be destroyed by the time the loop returns.
        RunUntilQuit();
        EXPECT_TRUE(script.Finished()) << "the program ended before its steps";
        EXPECT_FALSE(IsWindow(hwnd));
        // Cleared so that no step of a later run can reach a window from this one.
        frame_ = nullptr;
    }

    // A step that returns bool holds the script until it returns true. This one also records the
    // handle in main_ for the steps after it.
    Step WaitMain() {
        return [this] { return (main_ = FindWindowOfClass("VellMainFrame")) != nullptr; };
    }
    // Matches on the box's "msg" text, so a box with any other text keeps the step waiting. The
    // handle is kept in box_ for the click that answers it.
    Step WaitBox(const std::string& text) {
        return [this, text] {
            box_ = FindWindowOfClass("VellMsgBox");
            return box_ && TextOf(box_, "msg") == text;
        };
    }
    // Null when the named control is missing or is not a container.
    CContainerUI* List(const char* name) { return As<CContainerUI>(Control(main_, name)); }
    // The control of an item with this name, found inside the item.
    static CControlUI* Named(CControlUI* item, const char* name) {
        // Items that are not containers give null, so a check on them fails instead of searching
        // the wrong tree.
        auto* container = As<CContainerUI>(item);
        return container ? container->FindSubControl(name) : nullptr;
    }
    // Signs `name` in by itself at the next start.
    std::string AutoSignIn(const std::string& name) {
        // Registered at the service and stored locally with the three flags at "1". The log-out
        // test expects the fourth stored column to turn to "0" once automatic sign-in is switched
        // off.
        std::string id = RegisterAccount(name, "secret1");
        StoreUser(name, "secret1", "1", "1", "1");
        return id;
    }

    MainFrame* frame_ = nullptr;
    // True when the sign-in that Create ran ended without a publisher.
    bool refused_ = false;
    HWND main_ = nullptr;
    HWND box_ = nullptr;
};

}  // namespace

// With no stored user, the register window comes first and the main window never appears; closing
// the login window ends the program.
TEST_F(MainFrameTest, FirstStartRegistersThenLogsInAndQuitEndsTheProgramWithoutLists) {
    RunMain({
        [] { return FindWindowOfClass("VellCRegisterWnd") != nullptr; },
        Do([] {
            EXPECT_EQ(FindWindowOfClass("VellMainFrame"), nullptr);
            ClickControl(Control(FindWindowOfClass("VellCRegisterWnd"), "login"));
        }),
        [] { return FindWindowOfClass("LoginWnd") != nullptr; },
        Do([] { ClickControl(Control(FindWindowOfClass("LoginWnd"), "closebtn")); }),
    });
    EXPECT_TRUE(refused_);
    // No list request is logged within 200 ms, so a refused sign-in never loads the published
    // list.
    EXPECT_FALSE(service_->WaitForLog("listapp.do", 1, std::chrono::milliseconds(200)));
}

TEST_F(MainFrameTest, ShowsTheStoredAppsAndThePublishedOnesWithTheirPictures) {
    std::string id = AutoSignIn("lists@example.com");
    std::string other = RegisterAccount("other@example.com", "secret1");
    AddPublishedApp(1, id, "第一本书");
    AddPublishedApp(2, other, "别人的书");
    AddPublishedApp(3, id, "第二本书");
    StoreApp(id, id + "_A1", "旅行手记");
    StoreApp(id, id + "_A2", "山海经");
    StoreApp(other, other + "_B1", "不该出现");
    // Returns a marker string when there is no picture button, so the find checks below fail
    // instead of dereferencing null.
    auto pictureOf = [this](int index) {
        auto* button = As<CButtonUI>(ItemControl(main_, "bottomArea", index, "detailBtn"));
        return button ? button->GetNormalImage() : std::string("<no picture button>");
    };
    RunMain({
        WaitMain(),
        [&] {
            // The bottom list holds only this publisher's apps 1 and 3, with app 2 left out. The
            // wait also covers the picture of index 1, which can arrive after the list itself.
            return List("bottomArea")->GetCount() == 2 && !frame_->IsLoadingPublished() &&
                   pictureOf(1).find("app3.png") != std::string::npos;
        },
        Do([&] {
            EXPECT_EQ(TextOf(main_, "userName"), "lists@example.com");
            CContainerUI* top = List("topArea");
            // Three items: the two stored apps of this publisher plus the new-app item; the other
            // publisher's stored app is not shown.
            ASSERT_EQ(top->GetCount(), 3);
            EXPECT_EQ(Named(top->GetItemAt(0), "appName")->GetText(), "{b}旅行手记{/b}");
            EXPECT_EQ(Named(top->GetItemAt(1), "appName")->GetText(), "{b}山海经{/b}");
            EXPECT_EQ(Named(top->GetItemAt(2), "appName")->GetText(), MainFrame::kNewAppText);
            // The new-app item is told apart by its user data, the name of its list.
            EXPECT_EQ(top->GetItemAt(2)->GetUserData(), "topArea");
            EXPECT_EQ(TextOf(main_, "unpublishedNum"), "2个应用程序");
            EXPECT_EQ(Named(List("bottomArea")->GetItemAt(0), "appTitle")->GetText(), "{b}第一本书{/b}");
            EXPECT_EQ(TextOf(main_, "publishedNum"), "2个应用程序");
            EXPECT_NE(pictureOf(0).find("app1.png"), std::string::npos);
            EXPECT_TRUE(Exists(pictureOf(0)));
            // Nothing awaited: the refresh rests and no timer runs.
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kResting);
            EXPECT_FALSE(frame_->RefreshTimerRunning());
            EXPECT_FALSE(frame_->AnimationTimerRunning());
            EXPECT_FALSE(Control(main_, "onLoad")->IsVisible());
            EXPECT_FALSE(Control(main_, "alert")->IsVisible());
            Screenshot(main_, "main-with-apps");
            // A click on an existing app's picture does nothing.
            ClickControl(Named(List("topArea")->GetItemAt(0), "detailBtn"));
        }),
        Do([&] {
            // Loading again after a new app was locked adds only that app, before the new-app item.
            StoreApp(id, id + "_A3", "第三个");
            // Called twice on purpose: the count of 4 (three apps plus the new-app item) shows
            // that the second load adds nothing twice.
            EXPECT_TRUE(frame_->LoadUnpublishedApps());
            EXPECT_TRUE(frame_->LoadUnpublishedApps());
            CContainerUI* top = List("topArea");
            ASSERT_EQ(top->GetCount(), 4);
            EXPECT_EQ(Named(top->GetItemAt(2), "appName")->GetText(), "{b}第三个{/b}");
            EXPECT_EQ(Named(top->GetItemAt(3), "appName")->GetText(), MainFrame::kNewAppText);
            EXPECT_EQ(TextOf(main_, "unpublishedNum"), "3个应用程序");
            // Progress reaches the bar it names and nothing else.
            auto* bar = As<CProgressUI>(Named(top->GetItemAt(1), "uploadBar"));
            ASSERT_NE(bar, nullptr);
            // wParam carries the percentage and lParam the control. The second message names the
            // list rather than a bar, and the bar must still read 40 afterwards.
            SendMessage(main_, WM_TRANSFER_PROGRESS, 40, reinterpret_cast<LPARAM>(bar));
            SendMessage(main_, WM_TRANSFER_PROGRESS, 90, reinterpret_cast<LPARAM>(top));
            EXPECT_EQ(bar->GetValue(), 40);
            // The first click opens the user menu, the next one closes it, and the one after
            // reopens it for the focus check.
            ClickControl(Control(main_, "logout"));
        }),
        [&] { return Control(main_, "userSetting")->IsVisible(); },
        Do([&] {
            Screenshot(main_, "main-user-menu");
            ClickControl(Control(main_, "logout"));
        }),
        Do([&] {
            EXPECT_FALSE(Control(main_, "userSetting")->IsVisible());
            ClickControl(Control(main_, "logout"));
        }),
        Do([&] {
            // Moving the focus to anything but the menu's buttons closes it (to a control whose
            // click starts nothing that closing would ask about).
            ClickControl(Named(List("topArea")->GetItemAt(0), "detailBtn"));
        }),
        Do([&] {
            EXPECT_FALSE(Control(main_, "userSetting")->IsVisible());
            ClickControl(Control(main_, "closebtn"));
        }),
    });
    // The window's temporary folder goes with it.
    EXPECT_FALSE(Exists(DataRoot() / "tmp"));
}

// Deletion needs the yes button. Both "no" and Escape leave the list and the database as they
// were.
TEST_F(MainFrameTest, DeletesAnUnpublishedAppOnlyOnAnExplicitYes) {
    std::string id = AutoSignIn("delete@example.com");
    auto first = StoreApp(id, id + "_D1", "留着");
    auto second = StoreApp(id, id + "_D2", "删掉");
    auto cancelOf = [this](int index) { return Named(List("topArea")->GetItemAt(index), "cancelBtn"); };
    RunMain({
        WaitMain(),
        Do([&] { ClickControl(cancelOf(1)); }),
        WaitBox("相应的文件将会被删除，确定继续吗？"),
        Do([&] { ClickControl(Control(box_, "no")); }),
        [] { return FindWindowOfClass("VellMsgBox") == nullptr; },
        Do([&] {
            // Still two apps plus the new-app item.
            EXPECT_EQ(List("topArea")->GetCount(), 3);
            ClickControl(cancelOf(1));
        }),
        WaitBox("相应的文件将会被删除，确定继续吗？"),
        Do([&] { PressKey(box_, SDLK_ESCAPE); }),
        [] { return FindWindowOfClass("VellMsgBox") == nullptr; },
        Do([&] {
            EXPECT_EQ(List("topArea")->GetCount(), 3);
            EXPECT_EQ(CountApps(id), 2);
            ClickControl(cancelOf(1));
        }),
        WaitBox("相应的文件将会被删除，确定继续吗？"),
        Do([&] { ClickControl(Control(box_, "yes")); }),
        [] { return FindWindowOfClass("VellMsgBox") == nullptr; },
        Do([&] {
            // One app plus the new-app item remains, and it is the one that was not chosen.
            ASSERT_EQ(List("topArea")->GetCount(), 2);
            EXPECT_EQ(Named(List("topArea")->GetItemAt(0), "appName")->GetText(), "{b}留着{/b}");
            EXPECT_EQ(TextOf(main_, "unpublishedNum"), "1个应用程序");
        }),
        Do([&] { ClickControl(Control(main_, "closebtn")); }),
    });
    EXPECT_EQ(CountApps(id), 1);
    EXPECT_TRUE(Exists(first));
    // The folder goes on a thread of its own.
    for (int i = 0; i < 200 && Exists(second); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(Exists(second));
}

TEST_F(MainFrameTest, KeepsAFolderOutsideTheBooksFolderWhenDeleting) {
    std::string id = AutoSignIn("outside@example.com");
    TempDir elsewhere;
    SaveFile(elsewhere / "keep.txt", "mine");
    sqlite3* db = nullptr;
    OpenLocalDatabase(&db);
    CreateAppTable(db);
    // The row's folder points at a temporary directory outside the books folder, with a trailing
    // separator.
    AddApp(db, AppRow{id + "_X", "外面", "1", "1", "", elsewhere.path().string() + "/", "00", id});
    CloseLocalDatabase(db);
    RunMain({
        WaitMain(),
        Do([&] { ClickControl(Named(List("topArea")->GetItemAt(0), "cancelBtn")); }),
        WaitBox("相应的文件将会被删除，确定继续吗？"),
        Do([&] { ClickControl(Control(box_, "yes")); }),
        [] { return FindWindowOfClass("VellMsgBox") == nullptr; },
        Do([&] {
            EXPECT_EQ(List("topArea")->GetCount(), 1);
            ClickControl(Control(main_, "closebtn"));
        }),
    });
    // The row is gone even though the folder and its file stay.
    EXPECT_EQ(CountApps(id), 0);
    EXPECT_TRUE(Exists(elsewhere / "keep.txt"));
}

// Each case clears the count that the case before it refused on. With all three counts set,
// uploads are named first, then downloads, then deletions. With none set, the log-out question
// appears and "no" keeps the publisher signed in.
TEST_F(MainFrameTest, RefusesToLogOutWhileTransfersRunInOrder) {
    AutoSignIn("busy@example.com");
    struct Case {
        int publish, download, deleting;
        std::string message;
    };
    const std::vector<Case> cases = {
        {1, 1, 1, "待上传任务完成后注销！"},
        {0, 1, 1, "待下载任务完成后注销！"},
        {0, 0, 1, "待删除任务完成后注销！"},
        {0, 0, 0, "确定注销吗？"},
    };
    std::vector<Step> steps{WaitMain()};
    for (const Case& c : cases) {
        steps.push_back(Do([this, c] {
            frame_->SetTaskCounts(c.publish, c.download, c.deleting);
            ClickControl(Control(main_, "logout"));
        }));
        steps.push_back(Do([this] { ClickControl(Control(main_, "userLogout")); }));
        steps.push_back(WaitBox(c.message));
        // A refusal offers only "confirm", while the log-out question offers "yes" and "no".
        steps.push_back(Do([this, c] { ClickControl(Control(box_, c.message == "确定注销吗？" ? "no" : "confirm")); }));
        steps.push_back([] { return FindWindowOfClass("VellMsgBox") == nullptr; });
    }
    steps.push_back(Do([this] {
        EXPECT_EQ(TextOf(main_, "userName"), "busy@example.com");
        ClickControl(Control(main_, "closebtn"));
    }));
    RunMain(std::move(steps));
}

// Log-out empties both lists before the login window shows, and the next sign-in loads only that
// publisher's stored and published apps.
TEST_F(MainFrameTest, AfterLogOutTheNextPublisherSeesOnlyTheirOwnApps) {
    std::string first = AutoSignIn("first@example.com");
    std::string second = RegisterAccount("second@example.com", "secret2");
    AddPublishedApp(1, first, "甲的书");
    AddPublishedApp(2, second, "乙的书");
    StoreApp(first, first + "_F", "甲的应用");
    StoreApp(second, second + "_S", "乙的应用");
    HWND login = nullptr;
    RunMain({
        WaitMain(),
        [this] { return List("bottomArea")->GetCount() == 1 && !frame_->IsLoadingPublished(); },
        Do([this] { ClickControl(Control(main_, "logout")); }),
        Do([this] { ClickControl(Control(main_, "userLogout")); }),
        WaitBox("确定注销吗？"),
        Do([this] { ClickControl(Control(box_, "yes")); }),
        [&] { return (login = FindWindowOfClass("LoginWnd")) != nullptr; },
        Do([&] {
            // Log-out turned automatic sign-in off, so the login window waits for input.
            EXPECT_EQ(List("topArea")->GetCount(), 0);
            EXPECT_EQ(List("bottomArea")->GetCount(), 0);
            TypeInto(Control(login, "username"), "second@example.com");
        }),
        Do([&] { TypeInto(Control(login, "password"), "secret2"); }),
        Do([&] { ClickControl(Control(login, "loginbtn")); }),
        [this] {
            return !FindWindowOfClass("LoginWnd") && List("bottomArea")->GetCount() == 1 &&
                   !frame_->IsLoadingPublished();
        },
        Do([this, second] {
            EXPECT_EQ(TextOf(main_, "userName"), "second@example.com");
            EXPECT_EQ(frame_->UserId(), second);
            ASSERT_EQ(List("topArea")->GetCount(), 2);
            EXPECT_EQ(Named(List("topArea")->GetItemAt(0), "appName")->GetText(), "{b}乙的应用{/b}");
            EXPECT_EQ(Named(List("bottomArea")->GetItemAt(0), "appTitle")->GetText(), "{b}乙的书{/b}");
        }),
        // A step of its own: a failed check above must not leave the window open for ever.
        Do([this] { ClickControl(Control(main_, "closebtn")); }),
    });
    auto users = StoredUsers();
    // Both publishers stay stored, in the order they signed in.
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0][3], "0") << "automatic sign-in of the first publisher stays off";
    EXPECT_EQ(users[1][0], "second@example.com");
}

TEST_F(MainFrameTest, ListResultsOfThePreviousPublisherArrivingAfterLogOutAreDropped) {
    std::string first = AutoSignIn("early@example.com");
    std::string second = RegisterAccount("late@example.com", "secret2");
    AddPublishedApp(1, first, "甲的书");
    AddPublishedApp(2, first, "甲的另一本");
    AddPublishedApp(3, second, "乙的书");
    // The first publisher's list answers long after the next one has signed in; the delay is
    // taken when a request arrives, so it is lifted once that load has gone out.
    ASSERT_TRUE(service_->SetFaults("delay-ms=3000"));
    HWND login = nullptr;
    RunMain({
        WaitMain(),
        Do([this] {
            ASSERT_TRUE(service_->SetFaults("delay-ms=0"));
            ASSERT_TRUE(frame_->IsLoadingPublished());
            ClickControl(Control(main_, "logout"));
        }),
        Do([this] { ClickControl(Control(main_, "userLogout")); }),
        WaitBox("确定注销吗？"),
        Do([this] { ClickControl(Control(box_, "yes")); }),
        [&] { return (login = FindWindowOfClass("LoginWnd")) != nullptr; },
        Do([&] { TypeInto(Control(login, "username"), "late@example.com"); }),
        Do([&] { TypeInto(Control(login, "password"), "secret2"); }),
        Do([&] { ClickControl(Control(login, "loginbtn")); }),
        [this] {
            return !FindWindowOfClass("LoginWnd") && TextOf(main_, "userName") == "late@example.com" &&
                   List("bottomArea")->GetCount() == 1 && !frame_->IsLoadingPublished();
        },
        Do([this] {
            // The earlier load is still out: its answer must arrive after this sign-in.
            EXPECT_FALSE(service_->WaitForLog("listapp.do", 2, std::chrono::milliseconds(0)))
                << "the first load ended before the next sign-in; the test proves nothing";
        }),
        [this] { return service_->WaitForLog("listapp.do", 2, std::chrono::milliseconds(0)); },
        // The late answer is handled by now.
        Do([] { SDL_Delay(300); }),
        Do([this] {
            CContainerUI* bottom = List("bottomArea");
            ASSERT_EQ(bottom->GetCount(), 1);
            EXPECT_EQ(Named(bottom->GetItemAt(0), "appTitle")->GetText(), "{b}乙的书{/b}");
            EXPECT_EQ(TextOf(main_, "publishedNum"), "1个应用程序");
            // The dropped answer leaves the refresh resting and starts no timer.
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kResting);
            EXPECT_FALSE(frame_->RefreshTimerRunning());
        }),
        Do([this] { ClickControl(Control(main_, "closebtn")); }),
    });
}

TEST_F(MainFrameTest, AnimatesTheListLoadAndStopsWhenItEnds) {
    // A separate service is started with a 1200 ms delay, so the first load is still running when
    // the window appears.
    serviceSwitches_ = {"--delay-ms", "1200"};
    service_ = std::make_unique<DevServiceProcess>(serviceSwitches_);
    UseService();
    AutoSignIn("slow@example.com");
    RunMain({
        WaitMain(),
        Do([this] {
            // The first load is still running: the refresh state animates and starts no other.
            ASSERT_TRUE(frame_->IsLoadingPublished());
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kLoading);
            EXPECT_TRUE(frame_->RefreshTimerRunning());
            // Called by hand to step the animation once, which shows "onLoad" with a picture from
            // its own folder.
            frame_->RefreshTick();
            EXPECT_TRUE(Control(main_, "onLoad")->IsVisible());
            EXPECT_EQ(Control(main_, "onLoad")->GetBkImage().rfind("onLoad\\", 0), 0u);
            Screenshot(main_, "main-loading");
        }),
        [this] { return !frame_->IsLoadingPublished(); },
        Do([this] {
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kResting);
            EXPECT_FALSE(frame_->RefreshTimerRunning());
            EXPECT_FALSE(Control(main_, "onLoad")->IsVisible());
            frame_->RefreshTick();  // resting: nothing happens
            EXPECT_FALSE(Control(main_, "onLoad")->IsVisible());
            ClickControl(Control(main_, "closebtn"));
        }),
    });
    EXPECT_TRUE(service_->WaitForLog("listapp.do", 1));
    // Closing after the load starts no second list request within 100 ms.
    EXPECT_FALSE(service_->WaitForLog("listapp.do", 2, std::chrono::milliseconds(100)));
}

TEST_F(MainFrameTest, ShowsTheUpdateNoticeOnlyForARealAddress) {
    // The service reports a newer client at this address, so the window shows both the alert and
    // the alarm control.
    serviceSwitches_ = {"--newer-client", "http://127.0.0.1/vellstream-2.0.deb"};
    service_ = std::make_unique<DevServiceProcess>(serviceSwitches_);
    UseService();
    AutoSignIn("update@example.com");
    RunMain({
        WaitMain(),
        [this] { return Control(main_, "alert")->IsVisible(); },
        Do([this] {
            EXPECT_TRUE(Control(main_, "alarm")->IsVisible());
            Screenshot(main_, "main-update-notice");
            ClickControl(Control(main_, "closebtn"));
        }),
    });
}
