// Publishing from the main window against the development service: an accepted upload, the
// upload bar over resumed attempts, the flight of an accepted app into the published list and
// the built app that takes its placeholder's place. The queue and the retries are in
// PublishingTestQueue.cpp.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CProgressUI.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;

namespace {

using Clock = std::chrono::steady_clock;

std::string Rect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

class PublishingTest : public PublishingWindowTest {
protected:
    int BarValue(int item) const {
        return As<CProgressUI>(ItemControl(main_, "topArea", item, "uploadBar"))->GetValue();
    }
    // Upload attempts so far: each one starts with the request document.
    std::size_t Attempts() const { return LogCount("&style=1 "); }
};

// Builds that take longer than one refresh period of the published list.
class SlowBuildTest : public PublishingTest {
protected:
    static constexpr int kSlowBuildMs = 4000;
    SlowBuildTest() { serviceSwitches_ = {"--build-delay-ms", std::to_string(kSlowBuildMs)}; }
};

}  // namespace

TEST_F(PublishingTest, AnAcceptedUploadFliesIntoThePublishedListAndTheBuiltAppTakesItsPlace) {
    AddPublishedApp(1, userId_, "早先的书");
    LockedApp app = LockApp("旅行手记");
    ASSERT_TRUE(Exists(app.folder));
    // The budget cuts the first attempt halfway, so the second one completes the archive.
    const std::uint64_t size = PackedSize(app.folder);
    ASSERT_TRUE(service_->SetFaults("upload-budget=" + std::to_string(size / 2 + 1)));
    RECT placeholderAt{};
    std::size_t loads = 0;
    RunMain({
        WaitMain(),
        WaitPublished(1),
        Do([&] {
            ASSERT_EQ(MainList("topArea")->GetCount(), 2);
            EXPECT_EQ(AppName(0), "{b}旅行手记{/b}");
            EXPECT_EQ(Shown("topArea", 0), "0123----");
            ClickControl(ItemControl(main_, "topArea", 0, "publicBtn"));
        }),
        Do([&] { EXPECT_EQ(Shown("topArea", 0), "01--45--"); }),
        // The first attempt was cut: the item keeps uploading through the pause before the next
        // (the bar shows what the service confirmed, which the bar test follows).
        [&] { return LogCount("budget reached") == 1; },
        Do([&] {
            EXPECT_EQ(Shown("topArea", 0), "01--45--");
            EXPECT_EQ(MainList("bottomArea")->GetCount(), 1);
            Screenshot(main_, "publish-uploading");
        }),
        [&] { return MainList("bottomArea")->GetCount() == 2; },
        Do([&] {
            EXPECT_EQ(Attempts(), 2u);
            EXPECT_EQ(LogCount(app.contentId + " received"), 2u);
            EXPECT_EQ(LogCount(", accepted"), 1u);
            // The placeholder comes last, with its building marker and without commands.
            EXPECT_EQ(Shown("bottomArea", 1), "01-----7");
            EXPECT_EQ(ItemControl(main_, "bottomArea", 1, "appTitle")->GetText(), "{b}旅行手记{/b}");
            // The count follows what the service lists, not the placeholder.
            EXPECT_EQ(TextOf(main_, "publishedNum"), "1个应用程序");
            // The app left the upper list and this machine.
            ASSERT_EQ(MainList("topArea")->GetCount(), 1);
            EXPECT_EQ(AppName(0), MainFrame::kNewAppText);
            EXPECT_EQ(TextOf(main_, "unpublishedNum"), "0个应用程序");
            EXPECT_EQ(CountApps(userId_), 0);
            EXPECT_FALSE(Exists(app.folder));
            EXPECT_EQ(frame_->PendingBuilds(), 1);
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kAwaitingBuilds);
            EXPECT_TRUE(frame_->RefreshTimerRunning());
        }),
        [&] { return !frame_->AnimationTimerRunning(); },
        Do([&] {
            // The flight ended over the placeholder (each step's share of the way is truncated).
            CControlUI* flying = Control(main_, "animationContainer");
            EXPECT_FALSE(flying->IsVisible());
            placeholderAt = MainList("bottomArea")->GetItemAt(1)->GetPos();
            EXPECT_LE(std::abs(flying->GetPos().left - placeholderAt.left), 35) << Rect(flying->GetPos());
            EXPECT_LE(std::abs(flying->GetPos().top - placeholderAt.top), 35) << Rect(flying->GetPos());
            EXPECT_TRUE(MainList("bottomArea")->GetItemAt(1)->IsVisible());
            auto* picture = As<CButtonUI>(ItemControl(main_, "bottomArea", 1, "detailBtn"));
            EXPECT_TRUE(Exists(picture->GetNormalImage())) << picture->GetNormalImage();
            Screenshot(main_, "publish-placeholder");
        }),
        // The list is read again about three seconds after the upload; the built app replaces
        // its placeholder at the same place, and the refresh stops.
        [&] { return Shown("bottomArea", 1) == "012---6-" && !frame_->IsLoadingPublished(); },
        Do([&] {
            ASSERT_EQ(MainList("bottomArea")->GetCount(), 2);
            EXPECT_EQ(ItemControl(main_, "bottomArea", 0, "appTitle")->GetText(), "{b}早先的书{/b}");
            EXPECT_EQ(ItemControl(main_, "bottomArea", 1, "appTitle")->GetText(), "{b}旅行手记{/b}");
            EXPECT_EQ(Rect(MainList("bottomArea")->GetItemAt(1)->GetPos()), Rect(placeholderAt));
            EXPECT_EQ(TextOf(main_, "publishedNum"), "2个应用程序");
            EXPECT_EQ(frame_->PendingBuilds(), 0);
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kResting);
            EXPECT_FALSE(frame_->RefreshTimerRunning());
            EXPECT_FALSE(Control(main_, "onLoad")->IsVisible());
            loads = LogCount("listapp.do");
        }),
        [&] {
            auto* picture = As<CButtonUI>(ItemControl(main_, "bottomArea", 1, "detailBtn"));
            return picture->GetNormalImage().find("app2.png") != std::string::npos;
        },
        Do([&] { Screenshot(main_, "publish-built"); }),
        CloseMain(),
    });
    // The resting list asks nothing more.
    EXPECT_EQ(LogCount("listapp.do"), loads);
}

TEST_F(PublishingTest, TheUploadBarContinuesWhereTheServiceStandsOnEveryResumedAttempt) {
    LockedApp app = LockApp("分几次传");
    const std::uint64_t size = PackedSize(app.folder);
    // Four attempts; slow replies keep each attempt's start in view of the ticks below.
    ASSERT_TRUE(service_->SetFaults("upload-budget=" + std::to_string(size / 4 + 1) + "&delay-ms=300"));
    // What the service says it holds after its latest answer (or its latest answer to a
    // request document, which is all the client hears of a cut), in per cent of the archive.
    // `skip` passes over that many of the latest answers.
    auto holds = [this, size](bool toRequests, int skip) {
        const std::string log = service_->log();
        for (auto at = log.rfind(" holds "); at != std::string::npos && at > 0; at = log.rfind(" holds ", at - 1)) {
            const auto line = log.rfind('\n', at);
            if (toRequests && log.substr(line + 1, at - line).find(" received ") != std::string::npos) continue;
            if (skip-- > 0) continue;
            return static_cast<int>(std::stoll(log.substr(at + 7)) * 100 / static_cast<long long>(size));
        }
        return -1;
    };
    auto held = [&] { return holds(false, 0); };
    // Between the service's answer to the request and its answer to the archive, the client is
    // taking in the one and sending the other: the bar may still stand where the attempt before
    // left it, and may show bytes on their way. At any other moment it shows what the service
    // told it holds, and nothing the service did not keep.
    auto sending = [this] { return LogCount("&style=1 ") > LogCount("&style=2&"); };
    std::string samples;
    int resumedSamples = 0, below = 0, above = 0;
    Clock::time_point aboveSince{};
    bool counted = false;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] { ClickControl(ItemControl(main_, "topArea", 0, "publicBtn")); }),
        [&] {
            if (ItemNamed("topArea", "分几次传") < 0) return true;
            const int floor = holds(true, sending() ? 1 : 0), bar = BarValue(0);
            samples += " " + std::to_string(bar) + "/" + std::to_string(floor);
            if (floor > 0) {
                ++resumedSamples;
                // Never back to 0, never below what the service told it holds.
                if (bar < floor - 1) ++below;
            }
            // The service writes its line just after its reply, and the window hears of the
            // client's answer to it a moment later: only a bar that stays above counts.
            if (!sending() && bar > held() + 1) {
                if (aboveSince == Clock::time_point{}) aboveSince = Clock::now();
                if (Clock::now() - aboveSince > std::chrono::milliseconds(150) && !counted) {
                    ++above;
                    counted = true;
                    samples += "!";
                }
            } else {
                aboveSince = {};
                counted = false;
            }
            return false;
        },
        CloseMain(),
    });
    EXPECT_GE(LogCount("budget reached"), 3u);
    EXPECT_GT(resumedSamples, 0) << samples;
    EXPECT_EQ(below, 0) << "bar/held:" << samples;
    EXPECT_EQ(above, 0) << "bar/held:" << samples;
    EXPECT_EQ(LogCount(", accepted"), 1u);
}

TEST_F(PublishingTest, TheFlyingPictureMovesFromTheAppToItsPlaceholderInEqualTruncatedSteps) {
    StoreApp(userId_, userId_ + "_F1", "甲");
    StoreApp(userId_, userId_ + "_F2", "乙");
    RECT from{}, to{};
    CControlUI* placeholder = nullptr;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] {
            // The second app (second column) flies to the first place of the empty lower list,
            // so the way runs left, by a distance that 35 does not divide.
            CControlUI* item = MainList("topArea")->GetItemAt(1);
            from = item->GetPos();
            frame_->MoveToPublished(item);
            // The test is the animation's clock.
            KillTimer(main_, MainFrame::kAnimationTimer);
            ASSERT_EQ(MainList("bottomArea")->GetCount(), 1);
            placeholder = MainList("bottomArea")->GetItemAt(0);
            EXPECT_EQ(Shown("bottomArea", 0), "01-----7");
            EXPECT_EQ(ItemControl(main_, "bottomArea", 0, "appTitle")->GetText(), "{b}乙{/b}");
        }),
        [&] { return placeholder->GetPos().right > placeholder->GetPos().left; },
        Do([&] {
            to = placeholder->GetPos();
            const int dx = to.left - from.left, dy = to.top - from.top;
            ASSERT_LT(dx, 0);
            ASSERT_NE(dx % 35, 0);
            ASSERT_NE(dy % 35, 0);
            CControlUI* flying = Control(main_, "animationContainer");
            for (int call = 1; call <= 34; ++call) {
                frame_->AnimationStep();
                // After call k the picture stands at step k + 1 of 35.
                const int left = from.left + (dx / 35) * (call + 1);
                const int top = from.top + (dy / 35) * (call + 1);
                ASSERT_TRUE(flying->IsVisible()) << call;
                ASSERT_EQ(Rect(flying->GetPos()), Rect(RECT{left, top, left + 102, top + 138})) << call;
                if (call == 1) {
                    EXPECT_EQ(Control(main_, "flyingTitle")->GetText(), "{b}乙{/b}");
                    auto* picture = As<CButtonUI>(Control(main_, "flyingPicture"));
                    ASSERT_NE(picture, nullptr);
                    EXPECT_TRUE(Exists(picture->GetNormalImage())) << picture->GetNormalImage();
                }
                if (call == 17) Screenshot(main_, "publish-flying");
            }
            frame_->AnimationStep();
            EXPECT_FALSE(flying->IsVisible());
            EXPECT_TRUE(placeholder->IsVisible());
            EXPECT_FALSE(frame_->AnimationTimerRunning());
            // A further tick changes nothing.
            frame_->AnimationStep();
            EXPECT_FALSE(flying->IsVisible());
        }),
        CloseMain(),
    });
}

TEST_F(PublishingTest, AFlightWhoseFirstTickComesBeforeTheNextLayoutStillEndsOverThePlaceholder) {
    StoreApp(userId_, userId_ + "_T1", "丙");
    RECT from{}, end{};
    std::string flight;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] {
            // After an accepted upload the first tick often comes before the window laid out
            // the new placeholder; here it comes at once.
            CControlUI* item = MainList("topArea")->GetItemAt(0);
            from = item->GetPos();
            frame_->MoveToPublished(item);
            KillTimer(main_, MainFrame::kAnimationTimer);
            // A tick before the layout waits for the placeholder's place; the window lays out
            // before its next tick.
            frame_->AnimationStep();
            CPaintManagerUI::ProcessPendingMessages();
            for (int call = 1; call <= 35; ++call) {
                frame_->AnimationStep();
                if (call % 7 == 0) flight += " " + Rect(Control(main_, "animationContainer")->GetPos());
            }
            end = Control(main_, "animationContainer")->GetPos();
        }),
        [&] {
            CControlUI* placeholder = MainList("bottomArea")->GetItemAt(0);
            return placeholder->GetPos().right > placeholder->GetPos().left;
        },
        Do([&] {
            const RECT at = MainList("bottomArea")->GetItemAt(0)->GetPos();
            const std::string path = "from " + Rect(from) + " through" + flight + ", placeholder at " + Rect(at);
            EXPECT_LE(std::abs(end.left - at.left), 35) << path;
            EXPECT_LE(std::abs(end.top - at.top), 35) << path;
        }),
        CloseMain(),
    });
}

TEST_F(PublishingTest, ClicksDuringTheFlightReachTheAppsBeneathThePicture) {
    StoreApp(userId_, userId_ + "_C1", "甲");
    StoreApp(userId_, userId_ + "_C2", "乙");
    CControlUI* placeholder = nullptr;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] {
            frame_->MoveToPublished(MainList("topArea")->GetItemAt(1));
            // The test is the animation's clock; the picture stays where the test leaves it.
            KillTimer(main_, MainFrame::kAnimationTimer);
            placeholder = MainList("bottomArea")->GetItemAt(0);
        }),
        [&] { return placeholder->GetPos().right > placeholder->GetPos().left; },
        Do([&] {
            frame_->AnimationStep();
            frame_->AnimationStep();
            CControlUI* flying = Control(main_, "animationContainer");
            ASSERT_TRUE(flying->IsVisible());
            // The picture has just left its app and still covers most of its publish button.
            const RECT picture = flying->GetPos();
            const RECT button = ItemControl(main_, "topArea", 1, "publicBtn")->GetPos();
            const RECT both{std::max(picture.left, button.left), std::max(picture.top, button.top),
                            std::min(picture.right, button.right), std::min(picture.bottom, button.bottom)};
            ASSERT_LT(both.left + 4, both.right) << Rect(picture) << " " << Rect(button);
            ASSERT_LT(both.top + 4, both.bottom) << Rect(picture) << " " << Rect(button);
            InjectClick(main_, POINT{(both.left + both.right) / 2, (both.top + both.bottom) / 2});
        }),
        // The click went through to the button: the app is being published.
        [&] { return ItemNamed("topArea", "乙") < 0 || Shown("topArea", ItemNamed("topArea", "乙")) == "01--45--"; },
        Do([&] { EXPECT_TRUE(Control(main_, "animationContainer")->IsVisible()); }),
        CloseMain(),
    });
}

TEST_F(SlowBuildTest, TheListIsReadAgainUntilASlowBuildIsListed) {
    LockApp("慢慢构建");
    std::size_t loadsAtAcceptance = 0;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] { ClickControl(ItemControl(main_, "topArea", 0, "publicBtn")); }),
        [&] { return ItemNamed("topArea", "慢慢构建") < 0; },
        Do([&] {
            loadsAtAcceptance = LogCount("listapp.do");
            EXPECT_EQ(Shown("bottomArea", 0), "01-----7");
            EXPECT_EQ(TextOf(main_, "publishedNum"), "0个应用程序");
            EXPECT_EQ(frame_->PendingBuilds(), 1);
        }),
        // The first refresh after the upload comes before the build is done and finds nothing.
        [&] { return LogCount("listapp.do") > loadsAtAcceptance && !frame_->IsLoadingPublished(); },
        Do([&] {
            EXPECT_EQ(Shown("bottomArea", 0), "01-----7");
            EXPECT_EQ(frame_->PendingBuilds(), 1);
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kAwaitingBuilds);
            EXPECT_TRUE(frame_->RefreshTimerRunning());
        }),
        // A later one lists it in the placeholder's place, and then the refresh rests.
        [&] { return Shown("bottomArea", 0) == "012---6-" && !frame_->IsLoadingPublished(); },
        Do([&] {
            ASSERT_EQ(MainList("bottomArea")->GetCount(), 1);
            EXPECT_EQ(ItemControl(main_, "bottomArea", 0, "appTitle")->GetText(), "{b}慢慢构建{/b}");
            EXPECT_EQ(TextOf(main_, "publishedNum"), "1个应用程序");
            EXPECT_GE(LogCount("listapp.do"), loadsAtAcceptance + 2);
            EXPECT_EQ(frame_->PendingBuilds(), 0);
            EXPECT_EQ(frame_->RefreshState(), PublishedListRefresh::kResting);
            EXPECT_FALSE(frame_->RefreshTimerRunning());
        }),
        CloseMain(),
    });
}
