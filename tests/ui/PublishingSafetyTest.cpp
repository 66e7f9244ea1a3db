// Publishing from the main window when the service refuses for good or another program of ours
// uploads from the same data root: the window stops with a message, or waits without stalling.
#include <chrono>

#include "platform/FileSystem.h"
#include "service/UploadSlot.h"
#include "support/ui/UiTestKit.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;

namespace {

using Clock = std::chrono::steady_clock;

class PublishingSafetyTest : public PublishingWindowTest {
protected:
    std::size_t Attempts() const { return LogCount("&style=1 "); }
};

}  // namespace

TEST_F(PublishingSafetyTest, TheSameRefusalThreeTimesAfterARepackStopsWithAMessageAndTheAppRests) {
    LockedApp app = LockApp("总被拒绝");
    ASSERT_TRUE(service_->SetFaults("refuse-uploads=-7"));
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] { ClickControl(ItemControl(main_, "topArea", 0, "publicBtn")); }),
        WaitBox("上传失败，服务返回：-7", "错误信息"),
        Do([&] {
            // One refusal, the archive packed again, then three more of the same.
            EXPECT_EQ(LogCount(" refused with status -7"), 4u);
            ClickControl(Control(box_, "confirm"));
        }),
        WaitNoBox(),
        Do([&] {
            EXPECT_EQ(Shown("topArea", 0), "0123----");
            EXPECT_EQ(CountApps(userId_), 1);
            EXPECT_TRUE(Exists(app.folder));
            // The upload slot is free again, so log-out only asks.
            ClickControl(Control(main_, "logout"));
        }),
        Do([&] { ClickControl(Control(main_, "userLogout")); }),
        WaitBox("确定注销吗？"),
        Do([&] { ClickControl(Control(box_, "no")); }),
        WaitNoBox(),
        // Nothing more reached the service after the stop.
        Do([&] { EXPECT_EQ(Attempts(), 4u); }),
        CloseMain(),
    });
}

TEST_F(PublishingSafetyTest, AnUploadOfAnotherProgramMakesThePublishWaitWhileTheWindowAnswers) {
    LockApp("等别人传完");
    // Another program's upload from this data root, as far as the window can tell.
    UploadSlot other;
    ASSERT_EQ(other.TryTake(), UploadSlot::Outcome::Taken);
    Clock::time_point clicked;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] {
            clicked = Clock::now();
            ClickControl(ItemControl(main_, "topArea", 0, "publicBtn"));
        }),
        [&] { return Clock::now() - clicked > std::chrono::milliseconds(800); },
        Do([&] {
            EXPECT_EQ(Shown("topArea", 0), "01--45--");
            EXPECT_EQ(Attempts(), 0u);
            // The wait is the task's: the window still opens its menu.
            ClickControl(Control(main_, "logout"));
        }),
        Do([&] {
            EXPECT_TRUE(Control(main_, "userSetting")->IsVisible());
            other.Release();
        }),
        [&] { return ItemNamed("topArea", "等别人传完") < 0; },
        Do([&] {
            EXPECT_EQ(Attempts(), 1u);
            EXPECT_EQ(LogCount(", accepted"), 1u);
        }),
        CloseMain(),
    });
}
