// Log-out of the main window while work is under way: the half-second pause that lets a list
// load finish, the refusal while transfers run, and uploads whose answer comes after the
// publisher left.
#include "platform/FileSystem.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;

namespace {

class MainFrameLogoutTest : public PublishingWindowTest {
protected:
    static constexpr const char* kSecond = "second@example.com";
    static constexpr const char* kSecondPassword = "secret2";

    // The first list load answers after `delayMs`, so log-out pauses; later requests answer
    // at once. The delay is taken when a request arrives, so it is lifted as soon as the
    // window is up and its load has gone out.
    Steps SlowFirstLoad() {
        return {WaitMain(), Do([this] {
                    ASSERT_TRUE(service_->SetFaults("delay-ms=0"));
                    ASSERT_TRUE(frame_->IsLoadingPublished());
                    ASSERT_EQ(frame_->RefreshState(), PublishedListRefresh::kLoading);
                })};
    }
    // Opens the user menu, asks to log out and says yes.
    Steps StartLogout() {
        Steps steps{Do([this] { ClickControl(Control(main_, "logout")); }),
                    Do([this] { ClickControl(Control(main_, "userLogout")); })};
        for (Step& s : Answer("确定注销吗？", "yes")) steps.push_back(s);
        return steps;
    }
    // Signs a publisher in through the login window that log-out opened, and waits until the
    // window shows that publisher with the first list load done.
    Steps SignIn(const std::string& name, const std::string& password) {
        auto login = std::make_shared<HWND>(nullptr);
        return {
            [login] { return (*login = FindWindowOfClass("LoginWnd")) != nullptr; },
            Do([login, name] { TypeInto(Control(*login, "username"), name); }),
            Do([login, password] { TypeInto(Control(*login, "password"), password); }),
            Do([login] { ClickControl(Control(*login, "loginbtn")); }),
            [this, name] {
                return !FindWindowOfClass("LoginWnd") && TextOf(main_, "userName") == name &&
                       !frame_->IsLoadingPublished() && frame_->RefreshState() != PublishedListRefresh::kOff;
            },
        };
    }
    std::size_t Attempts() const { return LogCount("&style=1 "); }

    // Publishes the publisher's app and logs out while the service still holds the upload's
    // first step; then `next` signs in. The upload is accepted once that sign-in is done.
    void PublishAndLogOut(const std::string& next, const std::string& nextPassword, std::function<void()> check);
};

TEST_F(MainFrameLogoutTest, AClickOnAnAppDuringTheLogOutPauseDoesNothingToAnyPublishersApps) {
    const std::string secondId = RegisterAccount(kSecond, kSecondPassword);
    const auto mine = StoreApp(userId_, userId_ + "_M1", "我的应用");
    const auto theirs = StoreApp(secondId, secondId + "_T1", "别人的应用");
    ASSERT_TRUE(service_->SetFaults("delay-ms=2500"));
    bool boxDuringPause = false;
    RunMain(Join({
        SlowFirstLoad(),
        StartLogout(),
        // Well within the half second: the delete button of the app.
        {Do([this] { ClickControl(ItemControl(main_, "topArea", 0, "cancelBtn")); }),
         [&] {
             boxDuringPause = boxDuringPause || BoxShowing();
             return FindWindowOfClass("LoginWnd") != nullptr;
         }},
        SignIn(kSecond, kSecondPassword),
        {Do([&] {
             // A question still open from the pause is answered as the reproduction does.
             if (HWND box = FindWindowOfClass("VellMsgBox")) {
                 boxDuringPause = true;
                 ClickControl(Control(box, "yes"));
             }
         }),
         WaitNoBox(), Do([&] {
             ASSERT_EQ(MainList("topArea")->GetCount(), 2);
             EXPECT_EQ(AppName(0), "{b}别人的应用{/b}");
             EXPECT_EQ(TextOf(main_, "unpublishedNum"), "1个应用程序");
         }),
         CloseMain()},
    }));
    EXPECT_FALSE(boxDuringPause) << "the delete question opened during the log-out pause";
    EXPECT_EQ(CountApps(userId_), 1);
    EXPECT_EQ(CountApps(secondId), 1);
    EXPECT_TRUE(Exists(mine));
    EXPECT_TRUE(Exists(theirs));
}

TEST_F(MainFrameLogoutTest, APublishClickedDuringTheLogOutPauseSendsNothing) {
    const auto app = StoreApp(userId_, userId_ + "_P1", "要发布的");
    ASSERT_TRUE(service_->SetFaults("delay-ms=2500"));
    RunMain(Join({
        SlowFirstLoad(),
        StartLogout(),
        {Do([this] { ClickControl(ItemControl(main_, "topArea", 0, "publicBtn")); }),
         [this] { return FindWindowOfClass("LoginWnd") != nullptr; }},
        SignIn("publisher@example.com", "secret1"),
        {Do([&] {
             // The app is where it was, at rest, and nothing of it reached the service.
             ASSERT_EQ(MainList("topArea")->GetCount(), 2);
             EXPECT_EQ(Shown("topArea", 0), "0123----");
             EXPECT_EQ(MainList("bottomArea")->GetCount(), 0);
             EXPECT_EQ(Attempts(), 0u);
             EXPECT_FALSE(Exists(app / "uploadRequest.xml"));
         }),
         CloseMain()},
    }));
    EXPECT_EQ(CountApps(userId_), 1);
}

TEST_F(MainFrameLogoutTest, TheRefusalWhileTransfersRunHoldsWhenThePauseEnds) {
    StoreApp(userId_, userId_ + "_R1", "留下的");
    // Long enough for every round below to pause while the first load still runs.
    ASSERT_TRUE(service_->SetFaults("delay-ms=4500"));
    struct Case {
        int publish, download, deleting;
        std::string message;
    };
    const std::vector<Case> cases = {
        {1, 0, 0, "待上传任务完成后注销！"},
        {0, 1, 0, "待下载任务完成后注销！"},
        {0, 0, 1, "待删除任务完成后注销！"},
    };
    Steps steps = SlowFirstLoad();
    for (const Case& c : cases) {
        steps.push_back(
            Do([this, c] { ASSERT_EQ(frame_->RefreshState(), PublishedListRefresh::kLoading) << c.message; }));
        for (Step& s : StartLogout()) steps.push_back(s);
        // A transfer counted while the pause runs, as one that slipped in would be.
        steps.push_back(Do([this, c] { frame_->SetTaskCounts(c.publish, c.download, c.deleting); }));
        for (Step& s : Answer(c.message)) steps.push_back(s);
        steps.push_back(Do([this, c] {
            frame_->SetTaskCounts(0, 0, 0);
            EXPECT_EQ(FindWindowOfClass("LoginWnd"), nullptr) << c.message;
            EXPECT_EQ(TextOf(main_, "userName"), "publisher@example.com") << c.message;
            EXPECT_EQ(MainList("topArea")->GetCount(), 2) << c.message;
            EXPECT_EQ(AppName(0), "{b}留下的{/b}") << c.message;
        }));
    }
    // The window works as before: its own load still ends and shows its result.
    steps.push_back(WaitPublished(0));
    steps.push_back(Do([this] { EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kResting); }));
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
    EXPECT_EQ(CountApps(userId_), 1);
}

void MainFrameLogoutTest::PublishAndLogOut(const std::string& next, const std::string& nextPassword,
                                           std::function<void()> check) {
    LockedApp app = LockApp("离开时上传");
    const auto request = app.folder / "uploadRequest.xml";
    auto accepted = std::make_shared<std::size_t>(0);
    RunMain(Join({
        {WaitMain(), WaitPublished(0), Do([&] {
             // The first step is held at the service while the publisher leaves.
             ASSERT_TRUE(service_->SetFaults("delay-ms=4000"));
             ClickControl(ItemControl(main_, "topArea", 0, "publicBtn"));
         }),
         [&] { return Exists(request); }, Do([] { SDL_Delay(200); }), Do([&] {
             ASSERT_TRUE(service_->SetFaults("delay-ms=0"));
             EXPECT_EQ(Shown("topArea", 0), "01--45--");
             // As if the upload had not been counted: log-out goes ahead.
             frame_->SetTaskCounts(0, 0, 0);
         })},
        StartLogout(),
        SignIn(next, nextPassword),
        {Do([&] { EXPECT_EQ(LogCount(", accepted"), 0u) << "accepted before the sign-in; the test proves nothing"; }),
         [&] { return LogCount(", accepted") == 1; },
         // The window has handled the answer once the placeholder or nothing shows up; give
         // it a moment either way.
         Do([] { SDL_Delay(300); }), Do([&] { check(); }), CloseMain()},
    }));
    // Whoever is signed in, the app is at the service: it left this machine.
    EXPECT_EQ(CountApps(userId_), 0);
    EXPECT_TRUE(GoneSoon({app.folder.string()}));
}

TEST_F(MainFrameLogoutTest, AnUploadAcceptedAfterLogOutLeavesTheStoreAndNeverTouchesTheNextPublisher) {
    const std::string secondId = RegisterAccount(kSecond, kSecondPassword);
    AddPublishedApp(1, secondId, "乙的书");
    const auto theirs = StoreApp(secondId, secondId + "_S1", "乙的应用");
    PublishAndLogOut(kSecond, kSecondPassword, [&] {
        ASSERT_EQ(MainList("topArea")->GetCount(), 2);
        EXPECT_EQ(AppName(0), "{b}乙的应用{/b}");
        EXPECT_EQ(Shown("topArea", 0), "0123----");
        EXPECT_EQ(TextOf(main_, "unpublishedNum"), "1个应用程序");
        // No placeholder and no flight in the other publisher's list.
        ASSERT_EQ(MainList("bottomArea")->GetCount(), 1);
        EXPECT_EQ(ItemControl(main_, "bottomArea", 0, "appTitle")->GetText(), "{b}乙的书{/b}");
        EXPECT_EQ(TextOf(main_, "publishedNum"), "1个应用程序");
        EXPECT_FALSE(Control(main_, "animationContainer")->IsVisible());
        EXPECT_FALSE(frame_->AnimationTimerRunning());
        EXPECT_EQ(frame_->PendingBuilds(), 0);
    });
    EXPECT_EQ(CountApps(secondId), 1);
    EXPECT_TRUE(Exists(theirs));
}

TEST_F(MainFrameLogoutTest, AnUploadAcceptedAfterThePublisherSignedInAgainFliesIntoTheirList) {
    PublishAndLogOut("publisher@example.com", "secret1", [&] {
        ASSERT_EQ(MainList("topArea")->GetCount(), 1);
        EXPECT_EQ(AppName(0), MainFrame::kNewAppText);
        EXPECT_EQ(TextOf(main_, "unpublishedNum"), "0个应用程序");
        ASSERT_GE(MainList("bottomArea")->GetCount(), 1);
        EXPECT_EQ(ItemControl(main_, "bottomArea", 0, "appTitle")->GetText(), "{b}离开时上传{/b}");
    });
}

}  // namespace
