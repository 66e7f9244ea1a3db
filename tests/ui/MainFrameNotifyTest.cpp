// The notices of the main window: work that ends while the program is not in front (an upload
// accepted, the build it waited for listed, a download done) is told on the desktop, and a
// click on a notice brings the window back.
#include "app/FileDialogAnswers.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;

namespace {

class MainFrameNotifyTest : public PublishingWindowTest {
protected:
    // The window's notices go to notices_, and the program is in front while inFront_ says so.
    void Prepare(MainFrame& frame) {
        frame.SetNotices(MainFrame::Notices{[this](const std::string& text) { notices_.push_back(text); },
                                            [this] { return inFront_; }});
    }
    void Run(Steps steps) {
        RunMain(std::move(steps), [this](MainFrame& frame) { Prepare(frame); });
    }
    Step Download(int item, const std::filesystem::path& to) {
        return Do([this, item, to] {
            QueueFileDialogAnswer({to.string()});
            ClickControl(ItemControl(main_, "bottomArea", item, "downloadBtn"));
        });
    }
    Step WaitDownloaded(int item) {
        return [this, item] { return !BoxShowing() && Shown("bottomArea", item) == "012---6-"; };
    }

    std::vector<std::string> notices_;
    bool inFront_ = false;
};

}  // namespace

TEST_F(MainFrameNotifyTest, AFinishedDownloadIsToldOnlyWhenItSucceededAndTheProgramIsNotInFront) {
    AddBuiltApps({"下载的书"});
    const auto folder = home_->path() / "downloads";
    std::filesystem::create_directories(folder);
    Run({
        WaitMain(),
        WaitPublished(1),
        // The publisher watches: nothing to tell.
        Do([&] { inFront_ = true; }),
        Download(0, folder / "一.apk"),
        WaitDownloaded(0),
        Do([&] {
            EXPECT_TRUE(Exists(folder / "一.apk"));
            EXPECT_TRUE(notices_.empty());
            inFront_ = false;
        }),
        Download(0, folder / "二.apk"),
        WaitDownloaded(0),
        Do([&] {
            EXPECT_TRUE(Exists(folder / "二.apk"));
            EXPECT_EQ(notices_, std::vector<std::string>{"「下载的书」已下载"});
        }),
        // A download that cannot be written fails: its message is all there is.
        Download(0, folder / "没有的文件夹" / "三.apk"),
        WaitBox("对不起，文件下载失败！", "错误信息"),
        Do([&] { ClickControl(Control(box_, "confirm")); }),
        WaitDownloaded(0),
        Do([&] { EXPECT_EQ(notices_.size(), 1u); }),
        CloseMain(),
    });
}

TEST_F(MainFrameNotifyTest, AnAcceptedUploadAndItsBuildAreToldButNotTheAppsTheFirstLoadFinds) {
    AddPublishedApp(1, userId_, "早先的书");
    LockApp("旅行手记");
    Run({
        WaitMain(),
        WaitPublished(1),
        Do([&] {
            EXPECT_TRUE(notices_.empty()) << "an app of the first load was told about";
            ClickControl(ItemControl(main_, "topArea", 0, "publicBtn"));
        }),
        [&] { return !notices_.empty(); },
        Do([&] {
            EXPECT_EQ(notices_, std::vector<std::string>{"「旅行手记」已上传，正在生成"});
            // Still building: its placeholder waits at the end of the list.
            EXPECT_EQ(ItemControl(main_, "bottomArea", 1, "appTitle")->GetText(), "{b}旅行手记{/b}");
        }),
        // The list is read again until the build is listed in the placeholder's place.
        [&] { return Shown("bottomArea", 1) == "012---6-" && !frame_->IsLoadingPublished(); },
        Do([&] {
            EXPECT_EQ(notices_, (std::vector<std::string>{"「旅行手记」已上传，正在生成", "「旅行手记」已生成，可以下载"}));
        }),
        CloseMain(),
    });
}

TEST_F(MainFrameNotifyTest, AClickOnANoticeBringsTheMinimisedWindowBack) {
    Run({
        WaitMain(),
        WaitPublished(0),
        Do([&] { vell::ShowWindow(main_, SW_MINIMIZE); }),
        [&] { return IsIconic(main_); },
        Do([&] { PostMessage(main_, WM_NOTICE_CLICKED, 0, 0); }),
        [&] { return !IsIconic(main_) && IsWindowVisible(main_); },
        CloseMain(),
    });
}
