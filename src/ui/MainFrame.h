#pragma once
// The program's one top-level window. Before it is first shown it makes the publisher sign in
// or register; then it shows the unpublished apps (from the local store) in its upper list and
// the published apps (from the service) in its lower list, owns the commands on both lists,
// the user menu with log-out, the header buttons, and the completion messages of its tasks.
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppRecord.h"
#include "FlightAnimation.h"
#include "ItemKeyRegistry.h"
#include "PublishQueue.h"
#include "PublishedListRefresh.h"
#include "SignInSink.h"
#include "app/WindowImplBase.h"

struct sqlite3;

namespace vell {

class CContainerUI;
class Accountset;
class ContentProcessWnd;
class DesktopNotifier;
class SingleInstance;
class TaskThread;
struct PublishedAppRecord;

class MainFrame : public WindowImplBase, public SignInSink {
public:
    MainFrame();
    ~MainFrame() override;

    static constexpr const char* kClassName = "VellMainFrame";
    static constexpr const char* kNewAppText = "新建应用程序";

    // Every timer of the window. The refresh timer runs while the published list is to be read
    // again, the animation timer while a picture flies.
    static constexpr UINT_PTR kRefreshTimer = 3;
    static constexpr UINT_PTR kAnimationTimer = 4;
    // Log-out waits for a running list load and for open boxes and task windows.
    static constexpr UINT_PTR kLogoutPauseTimer = 5;
    // The pause before a failed upload is sent again.
    static constexpr UINT_PTR kUploadRetryTimer = 6;
    // While a box or a task's progress window keeps the main window disabled, books look again
    // this often; the timer runs only while books wait for that.
    static constexpr UINT_PTR kBookTimer = 7;
    static constexpr unsigned kRefreshPeriodMs = 150;
    static constexpr unsigned kAnimationPeriodMs = 10;
    static constexpr unsigned kLogoutPauseMs = 500;
    static constexpr unsigned kUploadRetryMs = PublishRetryRule::kPauseMs;
    static constexpr unsigned kBookRetryMs = 200;

    // How SetUnpublishedCount changes the count of the upper list.
    enum class CountMode {
        OneLess = 1,  // an app left the list
        Set = 2,      // the count is `value`
    };

    void Notify(TNotifyUI& msg) override;
    // Replaces the window base's Enter/Escape handling: keys go to an open details or merchant
    // window, and nothing else is handled.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    void SetSignedInUser(const std::string& userName, const std::string& userId) override;

    // The sign-in ended with "quit": the window is closing and must not be shown.
    bool SignInRefused() const { return m_bSignInRefused; }
    const std::string& UserName() const { return m_sUserName; }
    const std::string& UserId() const { return m_sUserId; }

    // Books from the command line (MainFrameArguments.cpp). Those named at start wait until the
    // publisher has signed in and then open in a new app; set them before Create.
    void SetStartBooks(const std::vector<std::string>& paths);
    // Where later starts hand over their books; set before Create. It outlives the window.
    void SetHandOverSource(SingleInstance* source);
    // Books handed over while the program runs: the window comes to the front and they are
    // added to the open app details as dropped files are, or open a new app; while nobody is
    // signed in, or a box or task window is up, they wait. No books only raises the window.
    void ReceiveBooks(const std::vector<std::string>& paths);
    const std::vector<std::string>& WaitingBooks() const { return m_waitingBooks; }

    // Where the notices of finished work (an upload accepted, an awaited build listed, a
    // download done) go while the program is not in front: `show` shows one, `inFront` tells
    // whether the program is in front. By default a desktop notification, clicking which brings
    // the window to the front, and the desktop's keyboard focus. A part left empty keeps its
    // default.
    struct Notices {
        std::function<void(const std::string&)> show;
        std::function<bool()> inFront;
    };
    void SetNotices(Notices notices) { m_notices = std::move(notices); }

    // Upper list.
    bool LoadUnpublishedApps();
    bool IsAppListed(const AppRecord& record, bool& newAppItemSeen);
    void SetUnpublishedCount(int value, CountMode mode);
    void DeleteUnpublishedApp(CControlUI* control);
    void OpenAppDetails();
    void Logout();

    // Lower list.
    void LoadPublishedApps();
    void RefreshTick();
    void StartNextPictureLoad(CControlUI* previous);
    void AnimationStep();
    void ShowMoreOptions(CControlUI* moreButton);

    // Publishing (MainFramePublishing.cpp): true when an upload was started.
    bool PublishApp(CControlUI* control);
    void MoveToPublished(CControlUI* item);
    // Commands on the published list.
    void DownloadApp(CControlUI* control);
    // The path chosen for a download, or empty when the publisher cancelled.
    std::string ChooseSaveFile(const std::string& defaultName);
    void DeletePublishedApp(CControlUI* item);
    void OpenMerchantAccount();

    // The size to create the window at: the one kept from the last run (the settings'
    // main_window_size), cut to the work area of the screen (MainFrameGeometry.cpp).
    static SIZE StartSize();

    // State the tests look at.
    PublishedListRefresh::State RefreshState() const { return m_refresh.state(); }
    int PendingBuilds() const { return m_refresh.pendingBuilds(); }
    bool IsLoadingPublished() const { return m_refresh.loading(); }
    bool RefreshTimerRunning() const { return m_bRefreshTimer; }
    bool AnimationTimerRunning() const { return m_bAnimationTimer; }
    void SetTaskCounts(int publish, int download, int deleting) {
        m_publishing.SetRunning(publish);
        m_nDownloadCount = download;
        m_nDeleteCount = deleting;
    }

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    // Closing the window (its close button, the window manager's close): while work is under
    // way the publisher is asked first. True when the window may close.
    bool ConfirmClose();
    // The open details window is locking its app.
    bool LockRunning() const;
    // Tells the publisher about finished work when the program is not in front.
    void Announce(const std::string& text);
    // Runs the login and registration windows until the publisher signed in (true) or quit.
    bool SignInLoop(HWND owner);
    void FinishSignIn();
    void OnUnpublishedClick(CControlUI* sender);
    void OnPublishedClick(CControlUI* sender);
    void OnMenuFocus(CControlUI* control);
    void ClearLists();
    void FinishLogout();
    // Signed in and not on the way out: the lists take input and transfers may start.
    bool TakesListInput() const { return m_bSignedIn && !m_bLogoutWaiting; }
    // Shows why log-out must wait while an upload, a download or a deletion runs; true then.
    bool RefuseLogoutWhileTransfersRun();
    CContainerUI* List(const char* name) const;
    // The window's connection to the local store, opened on first use; nullptr when it fails.
    sqlite3* Store();
    CControlUI* NewItem(const char* skin);
    void ShowUpdateNotice(const std::string& address);
    void SetTransferProgress(LPARAM bar, int value);
    // The control of a list item that has this name (found inside the item), or nullptr.
    static CControlUI* ControlOf(CControlUI* item, const char* name);
    // Shows or hides the named controls of a list item.
    static void ShowControls(CControlUI* item, std::initializer_list<const char*> names, bool visible);

    // Publishing and transfers.
    void OnUploadDone(WPARAM itemKey, TaskThread* task);
    void OnUploadRetry(WPARAM itemKey);
    void RetryUpload();
    void PublishNextQueued();
    // The row of the app in the local store and its folder, when they are still that app's;
    // false when the store failed.
    bool ForgetStoredApp(const AppRecord& record);
    // Takes an item out of the upper list and frees its record.
    void RemoveUnpublishedItem(CControlUI* item);
    CControlUI* UnpublishedItemOf(const std::string& contentId);
    void OnDownloadDone(WPARAM itemKey, TaskThread* task);
    void OnDeleteDone(WPARAM itemKey, TaskThread* task);
    // The identity key of an item of either list (made on first use), and the item of a key
    // while it is still in that list.
    WPARAM KeyOf(CControlUI* item);
    CControlUI* ItemOf(WPARAM key, const char* listName);
    void ForgetItem(CControlUI* item);
    // Takes a finished task out of the running ones; false when it belongs to an earlier sign-in.
    bool TakeTask(TaskThread* task);

    // Published list (MainFramePublishedList.cpp).
    void OnAppListItem(WPARAM listKey, PublishedAppRecord* record);
    void OnAppListDone(TaskThread* task);
    void OnPictureDone(TaskThread* task);
    void SetPublishedCount(int count);
    std::string DefaultPicture() const;
    bool IsPlaceholder(CControlUI* item) const;
    void RemovePublishedItem(CControlUI* item);
    // The refresh and animation timers run only while they have work.
    void UpdateTimers();

    // A new size (MainFrameGeometry.cpp): the user menu keeps to the right edge, the open
    // details window and what lies over it follow; the size is noted for the next start.
    void OnMainWindowSized(WPARAM kind, int width, int height);
    // Writes the noted size to the settings file when the publisher changed it: not when it is
    // the one read, nor the one the window opened at (a kept size cut to a smaller screen).
    void RememberWindowSize();

    // Books from the command line (MainFrameArguments.cpp). True when the message was theirs.
    bool HandleBookMessage(UINT uMsg, WPARAM wParam);
    void ListenForBooks();
    void StopListeningForBooks(HWND hWnd);
    // After a sign-in: books that waited for it follow once the window is up.
    void ReleaseWaitingBooks();
    void DeliverWaitingBooks();
    void RaiseProgram();

    std::string m_sUserId;
    std::string m_sUserName;
    int m_nDownloadCount = 0;
    int m_nDeleteCount = 0;
    // What the counts of the two lists show.
    int m_nUnpublishedCount = 0;
    int m_nPublishedCount = 0;
    bool m_bUserMenuPending = false;
    bool m_bMoreMenuPending = false;
    // The upload slot, the apps waiting for it and what their attempts told so far.
    PublishQueue m_publishing;
    // When the published list is read again.
    PublishedListRefresh m_refresh;
    FlightAnimation m_flight;
    HWND m_detailsWindow = nullptr;
    ContentProcessWnd* m_pDetails = nullptr;  // valid while m_detailsWindow is a window
    HWND m_accountWindow = nullptr;
    Accountset* m_pAccount = nullptr;  // valid while m_accountWindow is a window
    std::string m_sUpdateAddress;
    // The placeholder the picture flies to, and what the picture shows.
    CControlUI* m_pAnimItem = nullptr;
    std::string m_sAnimText;
    std::string m_sAnimImage;
    CControlUI* m_pCloseButton = nullptr;
    CControlUI* m_pMinButton = nullptr;
    CControlUI* m_pFeedbackButton = nullptr;

    sqlite3* m_db = nullptr;
    bool m_bSignInRefused = false;
    bool m_bSignedIn = false;
    bool m_bLogoutWaiting = false;
    bool m_bRefreshTimer = false;
    bool m_bAnimationTimer = false;
    // Each sign-in has its own number; results of tasks started for an earlier one are dropped.
    unsigned m_nGeneration = 1;
    std::map<TaskThread*, unsigned> m_tasks;
    // Items of both lists by the keys their tasks carry.
    ItemKeyRegistry m_itemKeys;
    // What each running upload publishes: its answer may come after the publisher left.
    std::map<TaskThread*, AppRecord> m_uploads;
    // Closing was agreed to (or needs no question); a question about it is open.
    bool m_bCloseConfirmed = false;
    bool m_bCloseAsking = false;
    Notices m_notices;
    std::unique_ptr<DesktopNotifier> m_notifier;  // made for the first notice
    // Builds awaited after uploads of this run, by publisher and title ("{b}NAME{/b}").
    std::multiset<std::pair<std::string, std::string>> m_awaitedBuilds;
    // The app name of each running download, for its notice.
    std::map<TaskThread*, std::string> m_downloadNames;
    SingleInstance* m_pHandOver = nullptr;
    std::vector<std::string> m_waitingBooks;
    bool m_bBookTimer = false;
    // The window's last size while neither maximised nor minimised, and the size it opened at.
    SIZE m_restoredSize{};
    SIZE m_openedSize{};
};

}  // namespace vell
