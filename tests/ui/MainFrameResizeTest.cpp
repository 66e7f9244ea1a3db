// The main window sized by the publisher: its lists lay their tiles out for the new width, the
// caption keeps its buttons at the right edge, the smallest size holds, maximising takes the
// work area, what lies over the window follows it, and the size is kept for the next start.
#include "ui/MainFrame.h"
#include "ui/MainFrameGeometry.h"

#include "support/ui/UiTestKit.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CTileLayoutUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentListWnd.h"
#include "ui/ContentProcessWnd.h"

using namespace vell;
using namespace vell::test;

namespace {

using Step = ScriptedSteps::Step;

SIZE SizeOf(HWND hwnd) {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    return SIZE{rc.Width(), rc.Height()};
}

// The skin's smallest size.
constexpr int kMinWidth = 600;
constexpr int kMinHeight = 650;

class MainFrameResizeTest : public UiTest {
protected:
    // Creates the main window as the program does (at its start size) and runs until it ends.
    void RunMain(std::vector<Step> steps) {
        ScriptedSteps script(std::move(steps), 25, 20000);
        frame_ = new MainFrame;
        SIZE size = MainFrame::StartSize();
        HWND hwnd = frame_->Create(nullptr, "Quillora", WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW, 0, 0, size.cx, size.cy);
        ASSERT_NE(hwnd, nullptr);
        frame_->CenterWindow();
        frame_->ShowWindow(true);
        RunUntilQuit();
        EXPECT_TRUE(script.Finished()) << "the program ended before its steps";
        frame_ = nullptr;
    }
    Step WaitMain() {
        return [this] { return (main_ = FindWindowOfClass("VellMainFrame")) != nullptr; };
    }
    CTileLayoutUI* Tiles(const char* name) { return As<CTileLayoutUI>(Control(main_, name)); }
    // The window is laid out for its size: the close button at the right edge of the caption
    // (inside the border and the caption's inset) and the lower list ending above the footer.
    bool LaidOutFor(SIZE size) {
        SIZE now = SizeOf(main_);
        if (now.cx != size.cx || now.cy != size.cy) return false;
        CControlUI* close = Control(main_, "closebtn");
        CControlUI* bottom = Control(main_, "bottomArea");
        return close && bottom && close->GetPos().right == size.cx - 5 && bottom->GetPos().bottom == size.cy - 24;
    }
    // Every tile lies inside its list's inset, the first row holds `columns` of them, and the
    // rows beyond the list's height are scrolled to, not drawn over what follows.
    void ExpectTiles(const char* name, int columns) {
        SCOPED_TRACE(name);
        CTileLayoutUI* list = Tiles(name);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetCurrentColumns(), columns);
        RECT box = list->GetPos();
        RECT room{box.left + 24, box.top, box.right - 16, box.bottom - 10};
        int firstRow = 0;
        for (int i = 0; i < list->GetCount(); ++i) {
            RECT tile = list->GetItemAt(i)->GetPos();
            EXPECT_GE(tile.left, room.left) << i;
            EXPECT_LE(tile.right, room.right) << i;
            if (tile.top == list->GetItemAt(0)->GetPos().top) ++firstRow;
        }
        EXPECT_EQ(firstRow, std::min(columns, list->GetCount()));
    }

    void FillLists(int unpublished, int published) {
        userId_ = RegisterAccount("resize@example.com", "secret1");
        StoreUser("resize@example.com", "secret1", "1", "1", "1");
        for (int i = 0; i < unpublished; ++i)
            StoreApp(userId_, userId_ + "_U" + std::to_string(i), "未发布" + std::to_string(i));
        for (int i = 0; i < published; ++i) AddPublishedApp(100 + i, userId_, "已发布" + std::to_string(i));
        published_ = published;
    }
    Step WaitLists() {
        return [this] {
            return Tiles("bottomArea") && Tiles("bottomArea")->GetCount() == published_ && !frame_->IsLoadingPublished();
        };
    }

    MainFrame* frame_ = nullptr;
    HWND main_ = nullptr;
    std::string userId_;
    int published_ = 0;
};

}  // namespace

TEST(MainFrameStartSize, FitsTheWorkAreaOfTheScreen) {
    struct Case {
        const char* name;
        SIZE wanted;
        RECT work;
        SIZE fitted;
    } cases[] = {
        {"1366 x 768 with a panel", {600, 800}, {0, 27, 1366, 768}, {600, 741}},
        {"1366 x 768 without one", {600, 800}, {0, 0, 1366, 768}, {600, 768}},
        {"a tall screen", {600, 800}, {0, 0, 1920, 1080}, {600, 800}},
        {"a second screen", {600, 800}, {1920, 0, 3200, 1024}, {600, 800}},
        {"larger than the screen", {2000, 1500}, {0, 0, 1366, 768}, {1366, 768}},
        {"nothing kept", {0, -5}, {0, 0, 1366, 768}, {1, 1}},
        {"no work area known", {700, 900}, {0, 0, 0, 0}, {700, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SIZE fitted = FitMainWindowSize(c.wanted, c.work);
        EXPECT_EQ(fitted.cx, c.fitted.cx);
        EXPECT_EQ(fitted.cy, c.fitted.cy);
    }
}

// The window opens at the work area's height when 800 does not fit (the dummy screen is 768
// high), is sized small and large, and keeps its restored size for the next start.
TEST_F(MainFrameResizeTest, ListsFollowTheSizeAndTheSizeIsKept) {
    FillLists(12, 7);
    RECT work = GetMonitorWorkArea(nullptr);
    SIZE start = FitMainWindowSize(SIZE{600, 800}, work);
    SIZE small{kMinWidth, kMinHeight};
    RunMain({
        WaitMain(),
        WaitLists(),
        [&] { return LaidOutFor(start); },
        Do([&] {
            EXPECT_EQ(SizeOf(main_).cy, std::min(800, work.Height()));
            ExpectTiles("topArea", 5);
            ExpectTiles("bottomArea", 5);
            // Below the smallest size the window grows back to it.
            RECT rc;
            GetWindowRect(main_, &rc);
            MoveWindow(main_, rc.left, rc.top, 300, 200);
        }),
        [&] { return LaidOutFor(small); },
        Do([&] {
            ExpectTiles("topArea", 5);
            ExpectTiles("bottomArea", 5);
            // The short lists scroll to their last rows.
            EXPECT_GT(Tiles("topArea")->GetScrollRange().cy, 0);
            EXPECT_GT(Tiles("bottomArea")->GetScrollRange().cy, 0);
            // The user menu stays under the account button, at the right edge.
            CControlUI* menu = Control(main_, "userSetting");
            EXPECT_EQ(menu->GetFixedXY().cx + menu->GetFixedWidth(), small.cx - 22);
            Screenshot(main_, "main-resized-small");
            // The more-options menu of the last tile of a row opens inside the list.
            ClickControl(ItemControl(main_, "bottomArea", 3, "moreBtn"));
        }),
        [&] { return Control(main_, "moreOptions")->IsVisible(); },
        Do([&] {
            RECT menu = Control(main_, "moreOptions")->GetPos();
            RECT list = Control(main_, "bottomArea")->GetPos();
            EXPECT_LE(menu.right, list.right);
            EXPECT_GE(menu.left, list.left);
            EXPECT_LE(menu.right, small.cx - 1);
            // A double click on the caption band maximises the window to the work area.
            POINT caption{200, 12};
            ClientToScreen(main_, &caption);
            EXPECT_EQ(SendMessage(main_, WM_NCHITTEST, 0, MAKELPARAM(caption.x, caption.y)), HTCAPTION);
            SendMessage(main_, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(caption.x, caption.y));
        }),
        [&] { return IsZoomed(main_) && LaidOutFor(SIZE{work.Width(), work.Height()}); },
        Do([&] {
            // The menu hung at a tile that moved: it is closed.
            EXPECT_FALSE(Control(main_, "moreOptions")->IsVisible());
            int columns = (work.Width() - 2 - 40 - 8 + 10) / 112;
            ExpectTiles("bottomArea", columns);
            ExpectTiles("topArea", columns);
            // A maximised window has no size box.
            POINT edge{work.Width() - 2, 300};
            ClientToScreen(main_, &edge);
            EXPECT_EQ(SendMessage(main_, WM_NCHITTEST, 0, MAKELPARAM(edge.x, edge.y)), HTCLIENT);
            Screenshot(main_, "main-maximised");
            POINT caption{200, 12};
            ClientToScreen(main_, &caption);
            SendMessage(main_, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(caption.x, caption.y));
        }),
        [&] { return !IsZoomed(main_) && LaidOutFor(small); },
        Do([&] {
            // The edges size the window.
            POINT right{small.cx - 2, 300};
            ClientToScreen(main_, &right);
            EXPECT_EQ(SendMessage(main_, WM_NCHITTEST, 0, MAKELPARAM(right.x, right.y)), HTRIGHT);
            POINT corner{small.cx - 1, small.cy - 1};
            ClientToScreen(main_, &corner);
            EXPECT_EQ(SendMessage(main_, WM_NCHITTEST, 0, MAKELPARAM(corner.x, corner.y)), HTBOTTOMRIGHT);
            RECT rc;
            GetWindowRect(main_, &rc);
            MoveWindow(main_, rc.left, rc.top, 800, 660);
        }),
        [&] { return LaidOutFor(SIZE{800, 660}); },
        Do([&] {
            ExpectTiles("topArea", 6);
            ExpectTiles("bottomArea", 6);
            // Closed while maximised, the window keeps its restored size.
            ShowWindow(main_, SW_MAXIMIZE);
        }),
        [&] { return IsZoomed(main_); },
        Do([&] { ClickControl(Control(main_, "closebtn")); }),
    });

    std::filesystem::path settings = DefaultSettingsPath();
    SettingsLoad load = LoadSettings(settings);
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.settings.mainWindowWidth, 800);
    EXPECT_EQ(load.settings.mainWindowHeight, 660);

    // The next start opens at the kept size.
    Settings next = CurrentSettings();
    next.mainWindowWidth = load.settings.mainWindowWidth;
    next.mainWindowHeight = load.settings.mainWindowHeight;
    SetCurrentSettings(next);
    SIZE opened{};
    RunMain({
        WaitMain(),
        WaitLists(),
        Do([&] {
            opened = SizeOf(main_);
            ClickControl(Control(main_, "closebtn"));
        }),
    });
    EXPECT_EQ(opened.cx, 800);
    EXPECT_EQ(opened.cy, 660);
}

// A window that was never sized writes nothing, also when it opened smaller than the kept size
// because the screen is smaller: the settings file stays the publisher's own.
TEST_F(MainFrameResizeTest, AnUnchangedSizeWritesNothing) {
    FillLists(0, 0);
    RECT work = GetMonitorWorkArea(nullptr);
    const SIZE kept[] = {{600, 800}, {work.Width() + 100, work.Height() + 100}};
    for (SIZE size : kept) {
        SCOPED_TRACE(size.cx);
        Settings settings = CurrentSettings();
        settings.mainWindowWidth = size.cx;
        settings.mainWindowHeight = size.cy;
        SetCurrentSettings(settings);
        RunMain({
            WaitMain(),
            WaitLists(),
            Do([&] { ClickControl(Control(main_, "closebtn")); }),
        });
        EXPECT_FALSE(Exists(DefaultSettingsPath()));
    }
}

namespace {

class MainFrameResizeDetailsTest : public DetailsWindowTest {};

}  // namespace

// The details window covers what lies between the caption and the footer at any size, and the
// book list pane and the chapter window follow it.
TEST_F(MainFrameResizeDetailsTest, TheDetailsWindowAndItsPanesFollowTheMainWindow) {
    auto book = Book("one.epub", {.title = "一本书", .author = "甲", .chapters = 3});
    auto expectPanes = [this](SIZE main) {
        SIZE details = SizeOf(details_);
        EXPECT_EQ(details.cx, main.cx);
        EXPECT_EQ(details.cy, main.cy - 59);
        SIZE pane = SizeOf(bookPane_);
        EXPECT_EQ(pane.cx, details.cx - 14);
        EXPECT_EQ(pane.cy, details.cy - 211);
        if (HWND chapters = FindWindowOfClass(ContentListWnd::kClassName)) {
            SIZE list = SizeOf(chapters);
            EXPECT_EQ(list.cx, details.cx);
            EXPECT_EQ(list.cy, details.cy);
        }
    };
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({book}), WaitRows(1)},
        OpenChapters(0),
        {Do([&] {
             RECT rc;
             GetWindowRect(main_, &rc);
             MoveWindow(main_, rc.left, rc.top, 900, 700);
         }),
         [&] { return SizeOf(details_).cx == 900; },
         Do([&] {
             expectPanes(SizeOf(main_));
             ASSERT_NE(FindWindowOfClass(ContentListWnd::kClassName), nullptr);
             Screenshot(main_, "main-resized-chapters");
             RECT rc;
             GetWindowRect(main_, &rc);
             MoveWindow(main_, rc.left, rc.top, kMinWidth, kMinHeight);
         }),
         [&] { return SizeOf(details_).cx == kMinWidth; },
         Do([&] {
             expectPanes(SizeOf(main_));
             Screenshot(main_, "main-resized-small-chapters");
             ClickControl(Control(chapters_, "backBtn"));
         }),
         [&] { return FindWindowOfClass(ContentListWnd::kClassName) == nullptr; },
         Do([&] {
             expectPanes(SizeOf(main_));
             Screenshot(main_, "main-resized-small-details");
         }),
         CloseMain()},
    }));
}
