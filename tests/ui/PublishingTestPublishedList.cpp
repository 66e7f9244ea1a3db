// The commands on the main window's published list against the development service: download
// into a new or an existing file, deletion at the service with each of its answers, and the
// more-options menu.
#include <sys/stat.h>

#include <functional>

#include "app/FileDialogAnswers.h"
#include "platform/FileSystem.h"
#include "service/NetTransport.h"
#include "service/PublishedAppRecord.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;

namespace {

// Formats a RECT as "left,top,right,bottom", so comparing two rectangles compares strings and a
// failed check prints all four edges; for example {10,20,76,97} gives "10,20,76,97".
std::string Rect(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Returns 0 when stat fails, for example for a missing file. The tests compare a file's inode
// before and during a download to show that the target is still the same file, not one written
// anew in its place.
ino_t Inode(const std::filesystem::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Adds helpers for the "bottomArea" list, the published list of the main window, on top of the
// shared window fixture.
class PublishingListTest : public PublishingWindowTest {
protected:
    // An app file larger than one transfer buffer, different for every id.
    void BigAppFile(int id) {
        std::string bytes(300000, '\0');
        // Each byte is (i * 31 + id * 7) % 251, so it lies in 0..250; for id 1 the first bytes are
        // 7 and 38. A different id shifts the whole pattern, so a file mixed up between apps fails
        // the byte comparison.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + id * 7) % 251);
        ASSERT_TRUE(SaveFile(AppFile(id), bytes));
    }
    // Gives a negative index when no item has that name; the delete checks rely on this with "<
    // 0".
    int Item(const std::string& app) const { return ItemNamed("bottomArea", app); }
    PublishedAppRecord* RecordOf(const std::string& app) const {
        // The item's tag is read as a pointer to its PublishedAppRecord. Item's result is used
        // unchecked, so the app must still be listed when this is called.
        return reinterpret_cast<PublishedAppRecord*>(MainList("bottomArea")->GetItemAt(Item(app))->GetTag());
    }
    // One "moreOptions" control serves every item, so the tests compare its tag with an item
    // pointer to tell which item opened it.
    CControlUI* Menu() const { return Control(main_, "moreOptions"); }
    // Opens the more-options menu of an app and clicks one of its buttons.
    Steps UseMenu(const std::string& app, const std::string& button) {
        // Three steps: click the item's more button, wait until the menu is visible (a bare lambda
        // returning bool is polled), then click the named button.
        return {
            Do([this, app] { ClickControl(ItemControl(main_, "bottomArea", Item(app), "moreBtn")); }),
            [this] { return Menu()->IsVisible(); },
            Do([this, button] { ClickControl(Control(main_, button)); }),
        };
    }
    Step Download(const std::string& app, const std::filesystem::path& to) {
        return Do([this, app, to] {
            // The answer is queued before the click because the file dialog opens during the click
            // and takes the next queued answer.
            QueueFileDialogAnswer({to.string()});
            ClickControl(ItemControl(main_, "bottomArea", Item(app), "downloadBtn"));
        });
    }
    // Waits until the app's item is back at rest and no box is open.
    Step WaitAtRest(const std::string& app) {
        // Polled until it returns true: no message box is open and the item shows its resting
        // pattern again.
        return [this, app] { return !BoxShowing() && Shown("bottomArea", Item(app)) == "012---6-"; };
    }
};

}  // namespace

TEST_F(PublishingListTest, DownloadsTheAppFileIntoANewFileOneDownloadAtATime) {
    AddBuiltApps({"下载的书", "另一本"});
    BigAppFile(1);
    const auto target = home_->path() / "downloads" / "下载的书.apk";
    // The folder must exist so the dialog answer names a new file in a real directory.
    std::filesystem::create_directories(target.parent_path());
    RunMain({
        WaitMain(),
        WaitPublished(2),
        Do([&] {
            EXPECT_EQ(Shown("bottomArea", 0), "012---6-");
            // A cancelled dialog starts nothing.
            QueueFileDialogAnswer({});
            // The empty answer is taken by the dialog that this click opens.
            ClickControl(ItemControl(main_, "bottomArea", 0, "downloadBtn"));
        }),
        Do([&] {
            EXPECT_EQ(Shown("bottomArea", 0), "012---6-");
            // No download request reached the service, so the cancel stopped before any network
            // work.
            EXPECT_EQ(LogCount("GET /vell/download.do"), 0u);
            // Slow replies keep the download running while the test looks at it.
            ASSERT_TRUE(service_->SetFaults("delay-ms=700"));
        }),
        Download("下载的书", target),
        Do([&] {
            EXPECT_EQ(Shown("bottomArea", 0), "01-34---");
            EXPECT_EQ(Shown("bottomArea", 1), "012---6-");
            // While the download runs, the target does not exist yet, so a half-written file is
            // never seen under its final name.
            EXPECT_FALSE(Exists(target));
            Screenshot(main_, "publish-download-running");
            // A second download while one runs must be refused with a box; the single GET counted
            // at the end shows it started nothing.
            ClickControl(ItemControl(main_, "bottomArea", 1, "downloadBtn"));
        }),
        WaitBox("待其他下载任务完成后才能继续下载！", "提示信息"),
        Do([&] { ClickControl(Control(box_, "confirm")); }),
        WaitAtRest("下载的书"),
        Do([&] {
            // Resets the delay so the remaining steps and the window's closing are not slowed.
            ASSERT_TRUE(service_->SetFaults("delay-ms=0"));
            EXPECT_EQ(LoadFile(target), LoadFile(AppFile(1)));
            // No temporary file is left beside the target once the download is complete.
            EXPECT_FALSE(Exists(target.string() + ".tmp"));
            EXPECT_EQ(LogCount("GET /vell/download.do"), 1u);
            EXPECT_EQ(Shown("bottomArea", 1), "012---6-");
        }),
        CloseMain(),
    });
}

TEST_F(PublishingListTest, AnExistingFileIsReplacedOnlyOnYesAndOnlyOnceTheNewOneIsWhole) {
    AddBuiltApps({"下载的书"});
    BigAppFile(1);
    const auto target = home_->path() / "downloads" / "已有.apk";
    std::filesystem::create_directories(target.parent_path());
    ASSERT_TRUE(SaveFile(target, "旧的文件"));
    const ino_t oldInode = Inode(target);
    const std::string question = "下载的书已存在，是否重新下载？";
    Steps steps{WaitMain(), WaitPublished(1)};
    // Any answer but an explicit yes keeps the file and starts nothing.
    for (const std::string answer : {"no", "escape"}) {
        steps.push_back(Download("下载的书", target));
        for (Step& s : Answer(question, answer)) steps.push_back(s);
        // The answer is captured by value because the loop variable is gone when the step runs;
        // target and the other locals live until RunMain returns.
        steps.push_back(Do([&, answer] {
            EXPECT_EQ(Shown("bottomArea", 0), "012---6-") << answer;
            EXPECT_EQ(*LoadFile(target), "旧的文件") << answer;
            EXPECT_EQ(LogCount("GET /vell/download.do"), 0u) << answer;
        }));
    }
    steps.push_back(Do([&] { ASSERT_TRUE(service_->SetFaults("delay-ms=700")); }));
    steps.push_back(Download("下载的书", target));
    for (Step& s : Answer(question, "yes")) steps.push_back(s);
    steps.push_back(Do([&] {
        // The old file stays whole while the new one arrives beside it.
        EXPECT_EQ(Shown("bottomArea", 0), "01-34---");
        EXPECT_EQ(*LoadFile(target), "旧的文件");
        // An unchanged inode while the transfer runs shows that the old file was neither truncated
        // nor replaced yet.
        EXPECT_EQ(Inode(target), oldInode);
    }));
    steps.push_back(WaitAtRest("下载的书"));
    steps.push_back(Do([&] {
        ASSERT_TRUE(service_->SetFaults("delay-ms=0"));
        EXPECT_EQ(LoadFile(target), LoadFile(AppFile(1)));
        EXPECT_FALSE(Exists(target.string() + ".tmp"));
        // One question box for each of the three answers: no, escape and yes.
        EXPECT_EQ(boxes_.size(), 3u);
    }));
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
}

TEST_F(PublishingListTest, AFailedDownloadSaysSoAndLeavesTheOldFileAsItWas) {
    AddBuiltApps({"下载的书"});
    const auto target = home_->path() / "downloads" / "已有.apk";
    std::filesystem::create_directories(target.parent_path());
    ASSERT_TRUE(SaveFile(target, "旧的文件"));
    struct Fault {
        std::string name;
        std::function<void()> apply;
    };
    const std::vector<Fault> faults = {
        {"HTTP 500", [this] { ASSERT_TRUE(service_->SetFaults("fail-500=/vell/download.do")); }},
        {"no service", [this] { service_->Stop(); }},
    };
    Steps steps{WaitMain(), WaitPublished(1)};
    for (const Fault& fault : faults) {
        // The fault is captured by reference; the vector lives in this function until after
        // RunMain.
        steps.push_back(Do([&fault] { fault.apply(); }));
        steps.push_back(Download("下载的书", target));
        for (Step& s : Answer("下载的书已存在，是否重新下载？", "yes")) steps.push_back(s);
        // Both faults give the same message and caption.
        steps.push_back(WaitBox("对不起，文件下载失败！", "错误信息"));
        steps.push_back(Do([this] { ClickControl(Control(box_, "confirm")); }));
        steps.push_back(WaitAtRest("下载的书"));
        steps.push_back(Do([&] { EXPECT_EQ(*LoadFile(target), "旧的文件") << fault.name; }));
    }
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
}

TEST_F(PublishingListTest, DeletesAtTheServiceOnlyOnAnExplicitYesAndSaysWhyItCouldNot) {
    struct Case {
        std::string app;
        std::string answer;
        std::function<void()> before;
        std::string message;  // empty: none
        std::string caption;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"按了Esc", "escape", {}, "", "", false},
        {"按了否", "no", {}, "", "", false},
        {"删得掉", "yes", {}, "", "", true},
        // Deleted meanwhile from elsewhere: the service no longer knows it.
        {"别处删了", "yes",
         [this] {
             // Deletes the app directly with its record's delete URL, so the window's later delete
             // meets an app the service no longer has.
             const std::string url = RecordOf("别处删了")->deleteUrl;
             NetTransport transport;
             transport.RequestStatus(url);
             EXPECT_EQ(transport.requestStatus, "0");
             // The service logs a request just after its reply.
             EXPECT_TRUE(service_->WaitForLog(url.substr(url.find("/vell/"))));
         },
         "删除失败！", "错误信息", false},
        {"已被购买", "yes",
         [this] { ASSERT_TRUE(service_->SetFaults("bought=" + std::to_string(RecordOf("已被购买")->id))); },
         "该商品已被购买，不能删除！", "提示信息", false},
        {"服务器出错", "yes", [this] { ASSERT_TRUE(service_->SetFaults("fail-500=/vell/deleteapp.do")); },
         "删除失败，服务器错误代码：500", "错误信息", false},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.app);
    AddBuiltApps(names);
    // Six apps are added, one for each case, so each case works on its own item.
    Steps steps{WaitMain(), WaitPublished(static_cast<int>(cases.size()))};
    for (const Case& c : cases) {
        // Shared so that the two steps of one case, copied into the list and run later, see the
        // same count.
        auto requests = std::make_shared<std::size_t>(0);
        steps.push_back(Do([this, &c, requests] {
            // Counting after before() keeps any request it makes out of the expected difference of
            // one.
            if (c.before) c.before();
            *requests = LogCount("GET /vell/deleteapp.do");
        }));
        for (Step& s : UseMenu(c.app, "deleteApp")) steps.push_back(s);
        for (Step& s : Answer("是否删除该应用？", c.answer)) steps.push_back(s);
        // A case ends in one of three ways: a message box to confirm, waiting for the item to
        // disappear, or, when declined, checking at once.
        if (!c.message.empty()) {
            steps.push_back(WaitBox(c.message, c.caption));
            steps.push_back(Do([this] { ClickControl(Control(box_, "confirm")); }));
            steps.push_back(WaitNoBox());
        } else if (c.removed) {
            steps.push_back([this, &c] { return Item(c.app) < 0; });
        }
        steps.push_back(Do([this, &c, requests] {
            EXPECT_FALSE(Menu()->IsVisible()) << c.app;
            // Exactly one delete request per explicit yes, none for no or escape.
            EXPECT_EQ(LogCount("GET /vell/deleteapp.do"), *requests + (c.answer == "yes" ? 1 : 0)) << c.app;
            EXPECT_EQ(Item(c.app) < 0, c.removed) << c.app;
            const int listed = MainList("bottomArea")->GetCount();
            // The count label must follow the list after every case, including failed deletes.
            EXPECT_EQ(TextOf(main_, "publishedNum"), std::to_string(listed) + "个应用程序") << c.app;
            // Clears any 500 fault before the next case; it runs for every case, whether or not
            // one was set.
            ASSERT_TRUE(service_->SetFaults("clear-500=1"));
        }));
    }
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
    EXPECT_FALSE(Exists(service_->dataDir() / "apps" / "3"));
    EXPECT_TRUE(Exists(service_->dataDir() / "apps" / "5"));
    EXPECT_TRUE(Exists(service_->dataDir() / "apps" / "6"));
}

TEST_F(PublishingListTest, TheMoreOptionsMenuHangsBelowTheItemsRightEdgeInsideTheList) {
    AddBuiltApps({"一", "二", "三", "四", "五"});
    RECT first{}, last{};
    RunMain({
        WaitMain(),
        WaitPublished(5),
        Do([&] { ClickControl(ItemControl(main_, "bottomArea", 0, "moreBtn")); }),
        [&] { return Menu()->IsVisible(); },
        Do([&] {
            // The menu keeps its own size, centred under the item's right edge.
            CControlUI* item = MainList("bottomArea")->GetItemAt(0);
            const RECT r = item->GetPos();
            EXPECT_EQ(Menu()->GetTag(), reinterpret_cast<UINT_PTR>(item));
            // The menu keeps a size of 66 by 77; with an item at right 300 and bottom 200 it spans
            // 267,193 to 333,270.
            EXPECT_EQ(Rect(Menu()->GetPos()), Rect(RECT{r.right - 33, r.bottom - 7, r.right + 33, r.bottom + 70}));
            Screenshot(main_, "publish-menu");
            first = Menu()->GetPos();
            // Opening it for another item must move it; the next wait compares the position with
            // the first one, so it does not pass on the menu that is already open.
            ClickControl(ItemControl(main_, "bottomArea", 4, "moreBtn"));
        }),
        [&] { return Menu()->IsVisible() && Rect(Menu()->GetPos()) != Rect(first); },
        Do([&] {
            CControlUI* item = MainList("bottomArea")->GetItemAt(4);
            const RECT r = item->GetPos();
            const RECT list = MainList("bottomArea")->GetPos();
            // Stops the test if the layout no longer puts the last column near the edge, since the
            // check below would then test nothing.
            ASSERT_GT(r.right + 33, list.right) << "the last column must reach past the list's edge";
            EXPECT_EQ(Menu()->GetTag(), reinterpret_cast<UINT_PTR>(item));
            // The menu is shifted left so its right edge meets the list's right edge while keeping
            // its 66 width; with list.right 800 it spans 734 to 800.
            EXPECT_EQ(Rect(Menu()->GetPos()), Rect(RECT{list.right - 66, r.bottom - 7, list.right, r.bottom + 70}));
            Screenshot(main_, "publish-menu-last-column");
            last = Menu()->GetPos();
            // Any other control taking the focus closes it.
            ClickControl(ItemControl(main_, "bottomArea", 2, "detailBtn"));
        }),
        Do([&] {
            EXPECT_FALSE(Menu()->IsVisible());
            // A later paint keeps it where it was put.
            EXPECT_EQ(Rect(Menu()->GetPos()), Rect(last));
        }),
        CloseMain(),
    });
}

TEST_F(PublishingListTest, AuthorizeAndEditAnswerWithTheirMessagesAndCloseTheMenu) {
    AddBuiltApps({"菜单的书"});
    struct Case {
        std::string button, message;
        bool cancel;  // the box offers 取消 as well
    };
    const std::vector<Case> cases = {{"authorizeApp", "该功能即将开放！", false}, {"editApp", "编辑应用", true}};
    Steps steps{WaitMain(), WaitPublished(1)};
    for (const Case& c : cases) {
        for (Step& s : UseMenu("菜单的书", c.button)) steps.push_back(s);
        steps.push_back(WaitBox(c.message, "提示信息"));
        steps.push_back(Do([this, &c] {
            EXPECT_FALSE(Menu()->IsVisible()) << c.button;
            // The null check comes first because a box without a cancel control must count as
            // offering none.
            EXPECT_EQ(Control(box_, "cancel") != nullptr && Control(box_, "cancel")->IsVisible(), c.cancel) << c.button;
            ClickControl(Control(box_, "confirm"));
        }));
        steps.push_back(WaitNoBox());
    }
    // Neither button removes the app from the list.
    steps.push_back(Do([this] { EXPECT_EQ(MainList("bottomArea")->GetCount(), 1); }));
    steps.push_back(CloseMain());
    RunMain(std::move(steps));
}
