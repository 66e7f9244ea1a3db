// Publishing from the main window against the development service: the upload and its retries,
// the queue, the reused upload archive, the flight of an accepted app into the published list
// and the built app that takes its placeholder's place.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "UiTestKit.h"
#include "toolkit/CPaintManagerUI.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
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

struct FileStamp {
    ino_t inode = 0;
    long long mtimeNs = -1;
};

FileStamp Stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

class PublishingTest : public PublishingWindowTest {
protected:
    int BarValue(int item) const {
        CControlUI* bar = AsContainer(ItemChild("topArea", item, 4))->GetItemAt(0);
        return static_cast<CProgressUI*>(bar->GetInterface("Progress"))->GetValue();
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
            ClickControl(ItemChild("topArea", 0, 2));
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
            EXPECT_EQ(ItemChild("bottomArea", 1, 1)->GetText(), "{b}旅行手记{/b}");
            // The count follows what the service lists, not the placeholder.
            EXPECT_EQ(TextOf(main_, "publishedNum"), "1个应用程序");
            // The app left the upper list and this machine.
            ASSERT_EQ(MainList("topArea")->GetCount(), 1);
            EXPECT_EQ(AppName(0), MainFrame::kNewAppText);
            EXPECT_EQ(TextOf(main_, "unpublishedNum"), "0个应用程序");
            EXPECT_EQ(CountApps(userId_), 0);
            EXPECT_FALSE(Exists(app.folder));
            EXPECT_EQ(frame_->PendingBuilds(), 1);
            EXPECT_EQ(frame_->RefreshState(), 2);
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
            auto* picture = static_cast<CButtonUI*>(ItemChild("bottomArea", 1, 0)->GetInterface("Button"));
            EXPECT_TRUE(Exists(picture->GetNormalImage())) << picture->GetNormalImage();
            Screenshot(main_, "publish-placeholder");
        }),
        // The list is read again about three seconds after the upload; the built app replaces
        // its placeholder at the same place, and the refresh stops.
        [&] { return Shown("bottomArea", 1) == "012---6-" && !frame_->IsLoadingPublished(); },
        Do([&] {
            ASSERT_EQ(MainList("bottomArea")->GetCount(), 2);
            EXPECT_EQ(ItemChild("bottomArea", 0, 1)->GetText(), "{b}早先的书{/b}");
            EXPECT_EQ(ItemChild("bottomArea", 1, 1)->GetText(), "{b}旅行手记{/b}");
            EXPECT_EQ(Rect(MainList("bottomArea")->GetItemAt(1)->GetPos()), Rect(placeholderAt));
            EXPECT_EQ(TextOf(main_, "publishedNum"), "2个应用程序");
            EXPECT_EQ(frame_->PendingBuilds(), 0);
            EXPECT_EQ(frame_->RefreshState(), 1);
            EXPECT_FALSE(frame_->RefreshTimerRunning());
            EXPECT_FALSE(Control(main_, "onLoad")->IsVisible());
            loads = LogCount("listapp.do");
        }),
        [&] {
            auto* picture = static_cast<CButtonUI*>(ItemChild("bottomArea", 1, 0)->GetInterface("Button"));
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
        Do([&] { ClickControl(ItemChild("topArea", 0, 2)); }),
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

TEST_F(PublishingTest, QueuedAppsWaitForTheRunningUploadAndThenStartByThemselvesInTheirOrder) {
    LockedApp first = LockApp("第一个", 60);
    LockedApp second = LockApp("第二个", 120);
    LockApp("第三个", 180);
    LockedApp fourth = LockApp("第四个", 240);
    const std::uint64_t size =
        std::min({PackedSize(first.folder), PackedSize(second.folder), PackedSize(fourth.folder)});
    ASSERT_TRUE(service_->SetFaults("upload-budget=" + std::to_string(size * 3 / 5)));
    auto publish = [this](const std::string& app) { ClickControl(ItemChild("topArea", ItemNamed("topArea", app), 2)); };
    auto shown = [this](const std::string& app) { return Shown("topArea", ItemNamed("topArea", app)); };
    RunMain(Join({
        {WaitMain(), WaitPublished(0), Do([&] {
             ASSERT_EQ(MainList("topArea")->GetCount(), 5);
             publish("第一个");
         }),
         Do([&] {
             EXPECT_EQ(shown("第一个"), "01--45--");
             publish("第二个");
         })},
        Answer("是否加入发布队列，待当前正发布的任务完成后继续发布？", "yes"),
        {Do([&] {
             EXPECT_EQ(shown("第一个"), "01--45--");
             EXPECT_EQ(shown("第二个"), "01-----7");
             Screenshot(main_, "publish-queued");
             publish("第三个");
         })},
        Answer("是否加入发布队列，待当前正发布的任务完成后继续发布？", "no"),
        {Do([&] {
             // Declined while the upload runs: nothing is queued.
             EXPECT_EQ(shown("第三个"), "0123----");
             EXPECT_EQ(shown("第二个"), "01-----7");
             publish("第四个");
         })},
        Answer("是否加入发布队列，待当前正发布的任务完成后继续发布？", "yes"),
        {Do([&] { EXPECT_EQ(shown("第四个"), "01-----7"); }),
         [&] { return ItemNamed("topArea", "第一个") < 0; },
         Do([&] {
             // The app queued first started the moment the running one was accepted.
             EXPECT_EQ(shown("第二个"), "01--45--");
             EXPECT_EQ(shown("第三个"), "0123----");
             EXPECT_EQ(shown("第四个"), "01-----7");
             EXPECT_EQ(Shown("bottomArea", 0), "01-----7");
         }),
         [&] { return ItemNamed("topArea", "第二个") < 0; },
         Do([&] {
             ASSERT_EQ(MainList("bottomArea")->GetCount(), 2);
             EXPECT_EQ(ItemChild("bottomArea", 0, 1)->GetText(), "{b}第一个{/b}");
             EXPECT_EQ(ItemChild("bottomArea", 1, 1)->GetText(), "{b}第二个{/b}");
             EXPECT_EQ(Shown("bottomArea", 1), "01-----7");
             EXPECT_EQ(shown("第四个"), "01--45--");
             EXPECT_EQ(shown("第三个"), "0123----");
         }),
         [&] { return ItemNamed("topArea", "第四个") < 0; },
         Do([&] {
             EXPECT_EQ(AppName(0), "{b}第三个{/b}");
             EXPECT_EQ(Shown("topArea", 0), "0123----");
             EXPECT_EQ(frame_->PendingBuilds(), 3);
         }),
         CloseMain()},
    }));
    // Nothing of a queued app reached the service before the one before it was accepted.
    const std::string log = service_->log();
    std::size_t at = 0;
    for (const LockedApp* app : {&first, &second, &fourth}) {
        EXPECT_GE(log.find(app->contentId), at) << app->contentId;
        const auto received = log.find(app->contentId + " received");
        ASSERT_NE(received, std::string::npos) << app->contentId;
        at = log.find(", accepted", received);
        ASSERT_NE(at, std::string::npos) << app->contentId;
    }
    EXPECT_EQ(LogCount(", accepted"), 3u);
}

TEST_F(PublishingTest, TheQueueQuestionAnsweredAfterTheRunningUploadEndedPublishesAtOnce) {
    // Whatever the answer, the slot is free by then: the app is published, not queued.
    const std::vector<std::string> answers = {"yes", "no"};
    for (const std::string& answer : answers) {
        LockApp("先发" + answer, static_cast<std::uint8_t>(70 + answer.size()));
        LockApp("后发" + answer, static_cast<std::uint8_t>(140 + answer.size()));
    }
    Steps steps{WaitMain(), WaitPublished(0)};
    for (const std::string& answer : answers) {
        const std::string running = "先发" + answer, asking = "后发" + answer;
        auto base = std::make_shared<std::size_t>(0);
        Steps round{
            // The flying picture of the last accepted app would catch the click.
            [this] { return !frame_->AnimationTimerRunning(); },
            Do([this, running, base] {
                // The running upload keeps failing until the question is open.
                ASSERT_TRUE(service_->SetFaults("fail-500=/uploadEbooksZip.do"));
                *base = Attempts();
                ClickControl(ItemChild("topArea", ItemNamed("topArea", running), 2));
            }),
            [this, base] { return Attempts() > *base; },
            Do([this, asking] { ClickControl(ItemChild("topArea", ItemNamed("topArea", asking), 2)); }),
            WaitBox("是否加入发布队列，待当前正发布的任务完成后继续发布？"),
            Do([this] { ASSERT_TRUE(service_->SetFaults("clear-500=1")); }),
            // The retry is accepted while the question is still open.
            [this, running] { return ItemNamed("topArea", running) < 0; },
            Do([this, answer] {
                EXPECT_TRUE(BoxShowing());
                ClickControl(Control(box_, answer));
            }),
            WaitNoBox(),
            Do([this, asking, answer] {
                int item = ItemNamed("topArea", asking);
                ASSERT_GE(item, 0);
                EXPECT_EQ(Shown("topArea", item), "01--45--") << answer;
            }),
            [this, asking] { return ItemNamed("topArea", asking) < 0; },
            Do([this, asking, answer] {
                CContainerUI* bottom = MainList("bottomArea");
                int last = bottom->GetCount() - 1;
                EXPECT_EQ(ItemChild("bottomArea", last, 1)->GetText(), "{b}" + asking + "{/b}") << answer;
            }),
        };
        steps.insert(steps.end(), round.begin(), round.end());
    }
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
    EXPECT_EQ(LogCount(", accepted"), 4u);
    EXPECT_EQ(CountApps(userId_), 0);
}

TEST_F(PublishingTest, AnUploadArchiveFromAFailedAttemptIsSentAgainWithoutPacking) {
    LockedApp app = LockApp("重传");
    const auto archive = app.folder / (app.contentId + ".zip");
    const auto request = app.folder / "uploadRequest.xml";
    ASSERT_TRUE(service_->SetFaults("fail-500=/uploadEbooksZip.do"));
    FileStamp packed, firstRequest;
    std::string packedBytes;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] { ClickControl(ItemChild("topArea", 0, 2)); }),
        [&] { return Attempts() == 1; },
        Do([&] {
            packed = Stamp(archive);
            firstRequest = Stamp(request);
            ASSERT_NE(packed.inode, 0u) << "no upload archive after the first attempt";
            packedBytes = *LoadFile(archive);
            // The archive is packed beside the folder and only its copy stays inside.
            EXPECT_FALSE(Exists(app.folder.parent_path() / (app.contentId + ".zip")));
        }),
        [&] { return Attempts() == 2; },
        Do([&] {
            FileStamp again = Stamp(archive);
            EXPECT_EQ(again.inode, packed.inode);
            EXPECT_EQ(again.mtimeNs, packed.mtimeNs);
            // The request document is written anew for every attempt.
            EXPECT_GT(Stamp(request).mtimeNs, firstRequest.mtimeNs);
            EXPECT_NE(LoadFile(request)->find("<Size>" + std::to_string(packedBytes.size()) + "</Size>"),
                      std::string::npos);
            EXPECT_EQ(Shown("topArea", 0), "01--45--");
            ASSERT_TRUE(service_->SetFaults("clear-500=1"));
        }),
        [&] { return MainList("bottomArea")->GetCount() == 1; },
        // The service builds the app from exactly the archive packed for the first attempt.
        [&] { return Exists(service_->dataDir() / "apps" / "1" / "app.apk"); },
        Do([&] {
            EXPECT_EQ(*LoadFile(service_->dataDir() / "apps" / "1" / "app.apk"), packedBytes);
            EXPECT_FALSE(Exists(app.folder));
        }),
        CloseMain(),
    });
}

TEST_F(PublishingTest, AFailedUploadIsRetriedAfterASecondWhileTheWindowAnswersAndLogOutWaits) {
    // A server fault and a rejection (an account the service does not know) are both retried.
    LockedApp failing = LockApp("服务器出错");
    StoreApp(userId_, "nobody_R1", "被拒绝");
    LockApp("等待的", 30);
    ASSERT_TRUE(service_->SetFaults("fail-500=/uploadEbooksZip.do"));
    struct Cause {
        std::string app;
        std::string sign;  // what the service logs for each failed attempt
    };
    const std::vector<Cause> causes = {{"服务器出错", "&style=1 -> 500"},
                                       {"被拒绝", "uid is not a known user owning the ContentId"}};
    Clock::time_point seen;
    Steps steps{WaitMain(), WaitPublished(0)};
    for (const Cause& cause : causes) {
        auto base = std::make_shared<std::size_t>(0);
        steps.push_back(Do([this, cause, base] {
            *base = LogCount(cause.sign);
            ClickControl(ItemChild("topArea", ItemNamed("topArea", cause.app), 2));
        }));
        steps.push_back([&, cause, base] {
            if (LogCount(cause.sign) < *base + 1) return false;
            seen = Clock::now();
            ClickControl(Control(main_, "logout"));
            return true;
        });
        steps.push_back(Do([this, cause, base] {
            // The pause keeps the window answering: the user menu opened before the next attempt.
            EXPECT_TRUE(Control(main_, "userSetting")->IsVisible());
            EXPECT_EQ(LogCount(cause.sign), *base + 1);
            EXPECT_EQ(Shown("topArea", ItemNamed("topArea", cause.app)), "01--45--");
            ClickControl(Control(main_, "userLogout"));
        }));
        for (Step& s : Answer("待上传任务完成后注销！")) steps.push_back(s);
        steps.push_back([&, cause, base] {
            if (LogCount(cause.sign) < *base + 2) return false;
            auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - seen).count();
            EXPECT_GE(pause, 900) << cause.app;
            EXPECT_LE(pause, 5000) << cause.app;
            EXPECT_EQ(Shown("topArea", ItemNamed("topArea", cause.app)), "01--45--");
            // The failing app keeps the upload slot: another one can only be queued.
            ClickControl(ItemChild("topArea", ItemNamed("topArea", "等待的"), 2));
            return true;
        });
        for (Step& s : Answer("是否加入发布队列，待当前正发布的任务完成后继续发布？", "no")) steps.push_back(s);
        if (&cause == &causes.front()) {
            // Without the fault the next attempt is accepted and frees the slot.
            steps.push_back(Do([this] { ASSERT_TRUE(service_->SetFaults("clear-500=1")); }));
            steps.push_back([this] { return ItemNamed("topArea", "服务器出错") < 0 && !frame_->AnimationTimerRunning(); });
        }
    }
    steps.push_back(Do([this] {
        EXPECT_EQ(Shown("topArea", ItemNamed("topArea", "等待的")), "0123----");
        EXPECT_EQ(MainList("bottomArea")->GetCount(), 1);
    }));
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
    EXPECT_FALSE(Exists(failing.folder));
    EXPECT_EQ(CountApps(userId_), 2);
}

TEST_F(PublishingTest, AnAppThatCannotBePackedGoesBackToRestWithAMessage) {
    RemoveTree(StoreApp(userId_, userId_ + "_GONE", "没有文件夹"));
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] { ClickControl(ItemChild("topArea", 0, 2)); }),
        WaitBox("应用程序打包失败，请检查磁盘空间后重新发布！", "错误信息"),
        Do([&] { ClickControl(Control(box_, "confirm")); }),
        WaitNoBox(),
        Do([&] {
            EXPECT_EQ(Shown("topArea", 0), "0123----");
            EXPECT_EQ(Attempts(), 0u);
            EXPECT_EQ(CountApps(userId_), 1);
            // The upload slot is free again, so log-out only asks.
            ClickControl(Control(main_, "logout"));
        }),
        Do([&] { ClickControl(Control(main_, "userLogout")); }),
        WaitBox("确定注销吗？"),
        Do([&] { ClickControl(Control(box_, "no")); }),
        WaitNoBox(),
        CloseMain(),
    });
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
            EXPECT_EQ(ItemChild("bottomArea", 0, 1)->GetText(), "{b}乙{/b}");
        }),
        [&] { return placeholder->GetPos().right > placeholder->GetPos().left; },
        Do([&] {
            to = placeholder->GetPos();
            const int dx = to.left - from.left, dy = to.top - from.top;
            ASSERT_LT(dx, 0);
            ASSERT_NE(dx % 35, 0);
            ASSERT_NE(dy % 35, 0);
            CControlUI* flying = Control(main_, "animationContainer");
            auto* inner = AsContainer(flying);
            for (int call = 1; call <= 34; ++call) {
                frame_->AnimationStep();
                // After call k the picture stands at step k + 1 of 35.
                const int left = from.left + (dx / 35) * (call + 1);
                const int top = from.top + (dy / 35) * (call + 1);
                ASSERT_TRUE(flying->IsVisible()) << call;
                ASSERT_EQ(Rect(flying->GetPos()), Rect(RECT{left, top, left + 102, top + 138})) << call;
                if (call == 1) {
                    EXPECT_EQ(inner->GetItemAt(1)->GetText(), "{b}乙{/b}");
                    auto* picture = static_cast<CButtonUI*>(inner->GetItemAt(0)->GetInterface("Button"));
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
            const RECT button = ItemChild("topArea", 1, 2)->GetPos();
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
        Do([&] { ClickControl(ItemChild("topArea", 0, 2)); }),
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
            EXPECT_EQ(frame_->RefreshState(), 2);
            EXPECT_TRUE(frame_->RefreshTimerRunning());
        }),
        // A later one lists it in the placeholder's place, and then the refresh rests.
        [&] { return Shown("bottomArea", 0) == "012---6-" && !frame_->IsLoadingPublished(); },
        Do([&] {
            ASSERT_EQ(MainList("bottomArea")->GetCount(), 1);
            EXPECT_EQ(ItemChild("bottomArea", 0, 1)->GetText(), "{b}慢慢构建{/b}");
            EXPECT_EQ(TextOf(main_, "publishedNum"), "1个应用程序");
            EXPECT_GE(LogCount("listapp.do"), loadsAtAcceptance + 2);
            EXPECT_EQ(frame_->PendingBuilds(), 0);
            EXPECT_EQ(frame_->RefreshState(), 1);
            EXPECT_FALSE(frame_->RefreshTimerRunning());
        }),
        CloseMain(),
    });
}
