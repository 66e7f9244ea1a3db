#pragma once
// The program's one top-level window. Before it is first shown it makes the publisher sign in
// or register; then it shows the unpublished apps (from the local store) in its upper list and
// the published apps (from the service) in its lower list, owns the commands on both lists,
// the user menu with log-out, the header buttons, and the completion messages of its tasks.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppRecord.h"
#include "SignInSink.h"
#include "app/WindowImplBase.h"
#include "service/PublishPackage.h"

struct sqlite3;

namespace vell {

class CContainerUI;
class Accountset;
class ContentProcessWnd;
class SingleInstance;
class TaskThread;
struct PublishedAppRecord;

class MainFrame : public WindowImplBase, public SignInSink {
public:
    MainFrame();
    ~MainFrame() override;

    static constexpr const char* kClassName = "VellMainFrame";
    static constexpr UINT_PTR kRefreshTimer = 3;
    static constexpr UINT_PTR kAnimationTimer = 4;
    static constexpr unsigned kRefreshPeriodMs = 150;
    static constexpr unsigned kAnimationPeriodMs = 10;
    static constexpr const char* kNewAppText = "新建应用程序";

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

    // Upper list.
    bool LoadUnpublishedApps();
    bool IsAppListed(const AppRecord& record, bool& newAppItemSeen);
    void SetUnpublishedCount(int value, int mode);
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

    // State the tests look at.
    int RefreshState() const { return m_nRefreshState; }
    int PendingBuilds() const { return m_nPendingBuilds; }
    bool IsLoadingPublished() const { return m_bLoadingPublished; }
    bool RefreshTimerRunning() const { return m_bRefreshTimer; }
    bool AnimationTimerRunning() const { return m_bAnimationTimer; }
    void SetTaskCounts(int publish, int download, int deleting) {
        m_nPublishCount = publish;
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
    // Timers 3 and 4 run only while they have work.
    void UpdateTimers();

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
    int m_nPublishCount = 0;
    int m_nLoadFrame = 0;
    int m_nRefreshState = 3;
    int m_nRefreshTicks = 0;
    bool m_bLoadingPublished = false;
    int m_nPendingBuilds = 0;
    bool m_bUserMenuPending = false;
    bool m_bMoreMenuPending = false;
    // Apps waiting to be published, by their items' keys, first in first out.
    std::deque<WPARAM> m_publishQueue;
    HWND m_detailsWindow = nullptr;
    ContentProcessWnd* m_pDetails = nullptr;  // valid while m_detailsWindow is a window
    HWND m_accountWindow = nullptr;
    Accountset* m_pAccount = nullptr;  // valid while m_accountWindow is a window
    std::string m_sUpdateAddress;
    CControlUI* m_pAnimItem = nullptr;
    int m_nAnimStep = 0;
    int m_nAnimSteps = 35;
    RECT m_animFrom;
    RECT m_animTo;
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
    // Published items by the key their picture loads carry.
    std::map<WPARAM, CControlUI*> m_itemsByKey;
    std::map<CControlUI*, WPARAM> m_keysByItem;
    WPARAM m_nNextItemKey = 1;
    WPARAM m_nRetryKey = 0;
    // What each running upload publishes: its answer may come after the publisher left.
    std::map<TaskThread*, AppRecord> m_uploads;
    // What the attempts of each app being published told so far (repack, refusals in a row).
    std::map<WPARAM, PublishHistory> m_publishHistory;
    SingleInstance* m_pHandOver = nullptr;
    std::vector<std::string> m_waitingBooks;
    bool m_bBookTimer = false;
};

}  // namespace vell
