#pragma once
// What the window tests of the client share: a private data root and settings pointing at a
// development service of their own, accounts and published apps made there, stored sign-ins,
// and input pushed into the window system the way a person's hands make it.
#include <SDL.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/app/WindowTestKit.h"
#include "support/platform/DevServiceProcess.h"
#include "support/platform/TempDir.h"
#include "toolkit/CControlUI.h"
#include "toolkit/CWindowWnd.h"

namespace vell {
class CBookListWnd;
class CContainerUI;
class ContentProcessWnd;
class MainFrame;
class PictureWnd;
}  // namespace vell

namespace vell::test {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Points the settings at the service (again, after it moved to another port).
    void UseService();
    // Registers an account at the service; its user id.
    std::string RegisterAccount(const std::string& name, const std::string& password);
    // Lists an app as built for the user, with a small picture; the service is restarted to
    // read it, so call this before any window runs.
    void AddPublishedApp(long long id, const std::string& userId, const std::string& name);
    // A row of remembered sign-ins.
    void StoreUser(const std::string& name, const std::string& password, const std::string& remember,
                   const std::string& autoLogin, const std::string& recent);
    // The rows of remembered sign-ins, without their ids: name, password, remember, auto, recent.
    std::vector<std::vector<std::string>> StoredUsers();
    // An unpublished app of the user with an app folder of its own below books/.
    std::filesystem::path StoreApp(const std::string& userId, const std::string& contentId, const std::string& name);
    int CountApps(const std::string& userId);

    std::unique_ptr<TempDir> home_;
    std::unique_ptr<ScopedEnv> dataHome_;
    std::unique_ptr<ScopedEnv> configHome_;
    std::unique_ptr<DevServiceProcess> service_;
    std::vector<std::string> serviceSwitches_;
};

// A 72 x 72 PNG picture whose colour follows `hue`.
void SavePicture(const std::filesystem::path& path, std::uint8_t hue);
// The newest visible window (top-level or child) of a window class, or nullptr.
HWND FindWindowOfClass(const std::string& className);
CControlUI* Control(HWND hwnd, const std::string& name);
// Input at a control's centre, in whatever window it lives in.
void ClickControl(CControlUI* control);
// Clicks the edit, selects everything and types the text.
void TypeInto(CControlUI* edit, const std::string& text);
void PressKey(HWND hwnd, SDL_Keycode key, Uint16 modifiers = KMOD_NONE);
// The text of a control, or "<missing>".
std::string TextOf(HWND hwnd, const std::string& name);
// Runs the thread's message loop until the quit request, then clears it.
void RunUntilQuit();

// A picture of any size, in the format its extension names (.png, .jpg, .bmp).
void SaveImage(const std::filesystem::path& path, int width, int height, std::uint8_t hue = 90);

// An EPUB book written by a test. Its chapters are named "<title> 第n章" and hold
// TestChapterText; a cover size other than 0 declares a PNG cover of that size. The book has
// no guide, so reading it adds the cover page reference that most books get.
struct TestBook {
    std::string title = "测试书";
    std::string author = "测试作者";
    int chapters = 3;
    int coverWidth = 0;
    int coverHeight = 0;
};
void WriteTestBook(const std::filesystem::path& path, const TestBook& book);
std::string TestChapterText(const std::string& title, int chapter);
// The chapter files of a book written by WriteTestBook, as they lie in the book.
std::string TestChapterPath(int chapter);

// Files dropped on a window as a file manager drops them: the pointer moves over the middle
// of the window, then the drop arrives.
void DropOn(HWND target, const std::vector<std::string>& paths);

// Whether none of the paths exists, waiting a while for work that removes them on a thread of
// its own.
bool GoneSoon(const std::vector<std::string>& paths);

// The object behind a toolkit window, or nullptr.
CWindowWnd* WindowObjectOf(HWND hwnd);
template <class T>
T* WindowObject(HWND hwnd) {
    return dynamic_cast<T*>(WindowObjectOf(hwnd));
}

// The program's main window, signed in by itself and driven by steps, with the app details
// window that its new-app item opens.
class DetailsWindowTest : public UiTest {
protected:
    using Step = ScriptedSteps::Step;
    using Steps = std::vector<Step>;

    void SetUp() override;
    void TearDown() override;

    // Creates the main window as the program does and runs until the program ends; `prepare`
    // sets up the window before it is created, as the program's start does.
    void RunMain(Steps steps, std::function<void(MainFrame&)> prepare = nullptr);
    static Steps Join(std::initializer_list<Steps> parts);
    static Step Do(std::function<void()> f);

    // The main window is up; the details window is open with both panes (details_, bookPane_,
    // picturePane_ set).
    Steps OpenDetails();
    // Chooses the files in the book dialog.
    Step ChooseBooks(std::vector<std::string> paths);
    // Waits for a message box with this text, notes it in boxes_ and clicks the button ("confirm",
    // "yes", "no") or, with "escape", presses Escape; saves it as a screenshot when named.
    Steps Answer(const std::string& text, const std::string& button = "confirm", const std::string& screenshot = "");
    // Waits until no task or box is showing and the book list has this many rows.
    Step WaitRows(int rows);
    Step WaitDetailsClosed();
    // Ends the program by the main window's close button. The test is over: the question the
    // window asks about work still under way (books in the details window, a transfer) is
    // answered "是".
    Step CloseMain();
    // Opens the chapter window of a book row (chapters_ set).
    Steps OpenChapters(int row);
    // Types the three values into the details window, one field a step.
    Steps Type(const std::string& name, const std::string& price, const std::string& presentations);
    // Sets the free chapters of a book row in its chapter window (0: confirms with none clicked).
    Steps SetFree(int row, int chapters);
    Step ClickLock();
    // The publisher's unpublished apps in the local store.
    std::vector<std::vector<std::string>> StoredApps();
    // The folders that locks work in below the data root; none may stay behind.
    std::size_t LockCopies() const;
    // The check box of a chapter row, and the image it shows.
    CControlUI* ChapterCheckBox(int chapter) const;
    std::string CheckImage(int chapter) const;

    ContentProcessWnd* Details() const;
    CBookListWnd* Books() const;
    PictureWnd* Picture() const;
    CContainerUI* BookList() const;
    // A named control of a book row.
    CControlUI* RowControl(int row, const std::string& name) const;
    static CContainerUI* AsContainer(CControlUI* control);
    CContainerUI* MainList(const char* name) const;
    std::string AppName(int item) const;
    static bool BoxShowing();

    // A file below the test's own folder.
    std::filesystem::path File(const std::string& name) const { return home_->path() / "files" / name; }
    std::filesystem::path Book(const std::string& name, const TestBook& book = {}) const;

    std::string userId_;
    MainFrame* frame_ = nullptr;
    HWND main_ = nullptr;
    HWND details_ = nullptr;
    HWND bookPane_ = nullptr;
    HWND picturePane_ = nullptr;
    HWND chapters_ = nullptr;
    HWND box_ = nullptr;
    // "caption|text" of every box answered, in order.
    std::vector<std::string> boxes_;
    std::unique_ptr<ScopedEnv> tmpDir_;
    // Answers the question that CloseMain may bring; it goes when the program has ended.
    std::unique_ptr<ScriptedSteps> closeAnswer_;
};

}  // namespace vell::test

namespace vell::test {

// The main window publishing apps locked for its publisher and acting on its published list,
// against a service that builds accepted apps quickly.
class PublishingWindowTest : public DetailsWindowTest {
protected:
    static constexpr int kBuildDelayMs = 200;
    PublishingWindowTest();

    struct LockedApp {
        std::string contentId;
        std::filesystem::path folder;
    };
    // An app of one small book, locked for userId_ by the book information and locking tasks
    // as the details window locks one; its picture's colour follows `hue`.
    LockedApp LockApp(const std::string& name, std::uint8_t hue = 90);
    // The size of the upload archive that publishing packs from an app folder.
    std::uint64_t PackedSize(const std::filesystem::path& folder);
    // Built apps of userId_ at the service, with ids 1, 2, ... in this order, each with a small
    // picture and an app file; the service restarts once to read them.
    void AddBuiltApps(const std::vector<std::string>& names);
    std::filesystem::path AppFile(int id) const;

    Step WaitMain();
    // Waits until the published list has this many items and no load runs.
    Step WaitPublished(int count);
    // Waits for a message box with this text (box_ set); its caption is checked when given.
    Step WaitBox(const std::string& text, const std::string& caption = {});
    Step WaitNoBox();

    // Child `child` of item `item` of "topArea" or "bottomArea", or nullptr.
    CControlUI* ItemChild(const char* list, int item, int child) const;
    // Children 0 to 7 of an item: the digit of each visible one, '-' for each hidden one.
    std::string Shown(const char* list, int item) const;
    // The index of the item labelled "{b}NAME{/b}", or -1.
    int ItemNamed(const char* list, const std::string& name) const;
    // How often the service's log holds the text now.
    std::size_t LogCount(const std::string& text) const;
};

}  // namespace vell::test

namespace vell::test {

// The control named `name` of item `item` of the window's list `list`, looked up inside the item
// (the same names repeat in every item), or nullptr.
CControlUI* ItemControl(HWND window, const std::string& list, int item, const std::string& name);

}  // namespace vell::test
