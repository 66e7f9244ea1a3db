// Publishing from the main window against the development service: the queue behind a running
// upload, the retries after a failed attempt with the reused upload archive, and an app that
// cannot be packed.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/FileSystem.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;

namespace {

using Clock = std::chrono::steady_clock;

struct FileStamp {
    ino_t inode = 0;
    long long mtimeNs = -1;
};

FileStamp Stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

class PublishingQueueTest : public PublishingWindowTest {
protected:
    // Upload attempts so far: each one starts with the request document.
    std::size_t Attempts() const { return LogCount("&style=1 "); }
};

}  // namespace

TEST_F(PublishingQueueTest, QueuedAppsWaitForTheRunningUploadAndThenStartByThemselvesInTheirOrder) {
    LockedApp first = LockApp("第一个", 60);
    LockedApp second = LockApp("第二个", 120);
    LockApp("第三个", 180);
    LockedApp fourth = LockApp("第四个", 240);
    const std::uint64_t size =
        std::min({PackedSize(first.folder), PackedSize(second.folder), PackedSize(fourth.folder)});
    ASSERT_TRUE(service_->SetFaults("upload-budget=" + std::to_string(size * 3 / 5)));
    auto publish = [this](const std::string& app) {
        ClickControl(ItemControl(main_, "topArea", ItemNamed("topArea", app), "publicBtn"));
    };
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
        {Do([&] { EXPECT_EQ(shown("第四个"), "01-----7"); }), [&] { return ItemNamed("topArea", "第一个") < 0; },
         Do([&] {
             // The app queued first started the moment the running one was accepted.
             EXPECT_EQ(shown("第二个"), "01--45--");
             EXPECT_EQ(shown("第三个"), "0123----");
             EXPECT_EQ(shown("第四个"), "01-----7");
             EXPECT_EQ(Shown("bottomArea", 0), "01-----7");
         }),
         [&] { return ItemNamed("topArea", "第二个") < 0; }, Do([&] {
             ASSERT_EQ(MainList("bottomArea")->GetCount(), 2);
             EXPECT_EQ(ItemControl(main_, "bottomArea", 0, "appTitle")->GetText(), "{b}第一个{/b}");
             EXPECT_EQ(ItemControl(main_, "bottomArea", 1, "appTitle")->GetText(), "{b}第二个{/b}");
             EXPECT_EQ(Shown("bottomArea", 1), "01-----7");
             EXPECT_EQ(shown("第四个"), "01--45--");
             EXPECT_EQ(shown("第三个"), "0123----");
         }),
         [&] { return ItemNamed("topArea", "第四个") < 0; }, Do([&] {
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

TEST_F(PublishingQueueTest, TheQueueQuestionAnsweredAfterTheRunningUploadEndedPublishesAtOnce) {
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
                ClickControl(ItemControl(main_, "topArea", ItemNamed("topArea", running), "publicBtn"));
            }),
            [this, base] { return Attempts() > *base; },
            Do([this, asking] {
                ClickControl(ItemControl(main_, "topArea", ItemNamed("topArea", asking), "publicBtn"));
            }),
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
                EXPECT_EQ(ItemControl(main_, "bottomArea", last, "appTitle")->GetText(), "{b}" + asking + "{/b}")
                    << answer;
            }),
        };
        steps.insert(steps.end(), round.begin(), round.end());
    }
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
    EXPECT_EQ(LogCount(", accepted"), 4u);
    EXPECT_EQ(CountApps(userId_), 0);
}

TEST_F(PublishingQueueTest, AnUploadArchiveFromAFailedAttemptIsSentAgainWithoutPacking) {
    LockedApp app = LockApp("重传");
    const auto archive = app.folder / (app.contentId + ".zip");
    const auto request = app.folder / "uploadRequest.xml";
    ASSERT_TRUE(service_->SetFaults("fail-500=/uploadEbooksZip.do"));
    FileStamp packed, firstRequest;
    std::string packedBytes;
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] { ClickControl(ItemControl(main_, "topArea", 0, "publicBtn")); }),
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

TEST_F(PublishingQueueTest, AFailedUploadIsRetriedAfterASecondWhileTheWindowAnswersAndLogOutWaits) {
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
            ClickControl(ItemControl(main_, "topArea", ItemNamed("topArea", cause.app), "publicBtn"));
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
            ClickControl(ItemControl(main_, "topArea", ItemNamed("topArea", "等待的"), "publicBtn"));
            return true;
        });
        for (Step& s : Answer("是否加入发布队列，待当前正发布的任务完成后继续发布？", "no")) steps.push_back(s);
        if (&cause == &causes.front()) {
            // Without the fault the next attempt is accepted and frees the slot.
            steps.push_back(Do([this] { ASSERT_TRUE(service_->SetFaults("clear-500=1")); }));
            steps.push_back(
                [this] { return ItemNamed("topArea", "服务器出错") < 0 && !frame_->AnimationTimerRunning(); });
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

TEST_F(PublishingQueueTest, AnAppThatCannotBePackedGoesBackToRestWithAMessage) {
    RemoveTree(StoreApp(userId_, userId_ + "_GONE", "没有文件夹"));
    RunMain({
        WaitMain(),
        WaitPublished(0),
        Do([&] { ClickControl(ItemControl(main_, "topArea", 0, "publicBtn")); }),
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
