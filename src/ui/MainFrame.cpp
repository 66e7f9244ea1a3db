/*
 * Runs the main window: the sign-in loop, the upper list of locked but unpublished apps, the lower
 * list of published ones, the menus, and log-out. Each upper item holds its AppRecord in its tag
 * (or kNewAppTag for the add item), and each lower item holds a PublishedAppRecord; ClearLists
 * frees both kinds. m_tasks maps each running task to a generation, and TakeTask accepts an answer
 * only when it matches m_nGeneration, which sign-in and log-out raise. Tasks refer to items by
 * ItemKeyRegistry keys, and each key is checked against its list again before use.
 */
#include "MainFrame.h"

#include <filesystem>

#include "Accountset.h"
#include "AppRecord.h"
#include "CLoginWnd.h"
#include "CRegisterWnd.h"
#include "ContentProcessWnd.h"
#include "app/CMsgBox.h"
#include "app/DesktopNotifier.h"  // the window's notifier goes with it
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "app/TaskThread.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "platform/UrlOpener.h"
#include "service/CThreadCheckUpdate.h"
#include "service/PublishedAppRecord.h"
#include "store/LocalDatabase.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CProgressUI.h"
#include "toolkit/WindowApi.h"
#include "toolkit/WindowSystem.h"

namespace vell {

namespace {

// Tag of the add-new-app item in the upper list; it is not a record address.
constexpr UINT_PTR kNewAppTag = 1;

// Gives nullptr for no item, an empty tag or the add item. Any other tag is taken as the AppRecord
// that LoadUnpublishedApps stored.
AppRecord* RecordOf(CControlUI* item) {
    UINT_PTR tag = item ? item->GetTag() : 0;
    return tag == 0 || tag == kNewAppTag ? nullptr : reinterpret_cast<AppRecord*>(tag);
}

// Whether a box, a task's progress window or another modal window is up anywhere.
bool ModalWindowUp() {
    // Only visible windows registered as modal count, so a hidden modal host does not hold log-out
    // back.
    for (HWND hwnd : ListWindowsByShowOrder())
        if (WindowHost* host = WindowSystem::Find(hwnd); host && host->modal && IsWindowVisible(hwnd)) return true;
    return false;
}

}  // namespace

MainFrame::MainFrame() = default;

MainFrame::~MainFrame() {
    // Every task still in m_tasks is deleted; tasks that already answered were removed from the
    // map by their handlers.
    for (auto& [task, generation] : m_tasks) delete task;
    CloseLocalDatabase(m_db);
    // Display copies and downloaded pictures live only as long as the window; the folder is
    // shared with the command line, so it is emptied only when no other program of ours runs.
    ClearDataTempWhenAlone();
    // Destroying the main window ends the program's message loop.
    PostQuitMessage(0);
}

std::string MainFrame::GetWindowClassName() const { return kClassName; }
std::string MainFrame::GetSkinFile() { return "main_frame.xml"; }

void MainFrame::OnFinalMessage(HWND hWnd) {
    // The timers and the book listener stop before ClearLists frees the items, so no tick or book
    // message reaches freed items.
    vell::KillTimer(hWnd, kRefreshTimer);
    vell::KillTimer(hWnd, kAnimationTimer);
    vell::KillTimer(hWnd, kLogoutPauseTimer);
    vell::KillTimer(hWnd, kUploadRetryTimer);
    StopListeningForBooks(hWnd);
    ClearLists();
    RememberWindowSize();
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

void MainFrame::SetSignedInUser(const std::string& userName, const std::string& userId) {
    m_sUserName = userName;
    m_sUserId = userId;
}

void MainFrame::InitWindow() {
    RECT created;
    if (GetWindowRect(m_hWnd, &created)) m_restoredSize = m_openedSize = SIZE{created.Width(), created.Height()};
    ListenForBooks();
    // A refused sign-in has already closed the window, so nothing is loaded.
    if (!SignInLoop(nullptr)) return;
    FinishSignIn();
}

// owner is null at start-up and is the main window at log-out; only at log-out is the leaving
// user's automatic login cleared. With no stored user, or when counting fails, registration comes
// first.
bool MainFrame::SignInLoop(HWND owner) {
    sqlite3* db = nullptr;
    OpenLocalDatabase(&db);
    CreateUserTable(db);
    if (owner) ClearAutoLogin(db, m_sUserName);
    int count = 0;
    if (CountUsers(db, count) != 0) count = 0;
    CloseLocalDatabase(db);
    int outcome = count > 0 ? kSignInShowLogin : kSignInShowRegistration;
    auto queue = MessageQueue::ForThisThread();
    // Each pass shows one modal window that writes the next outcome through the pointer it was
    // given. The loop ends only on done or quit.
    for (;;) {
        // A quit request ends every modal loop at once; it means the same as "quit".
        if (queue->QuitRequested()) outcome = kSignInQuit;
        if (outcome == kSignInDone) return true;
        if (outcome == kSignInQuit) {
            m_bSignInRefused = true;
            // The publisher chose to quit in the sign-in window: nothing more is asked.
            m_bCloseConfirmed = true;
            Close();
            return false;
        }
        RECT work = GetMonitorWorkArea(nullptr);
        WindowImplBase* window = nullptr;
        int width = 0, height = 0;
        if (outcome == kSignInShowRegistration) {
            window = new CRegisterWnd(&outcome, this);
            width = 712, height = 453;
        } else {
            window = new CLoginWnd(&outcome, this);
            width = 366, height = 272;
        }
        // A window that cannot be created ends the loop as a quit.
        if (!window->Create(owner, "Quillora", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, width, height)) {
            delete window;
            outcome = kSignInQuit;
            continue;
        }
        // Centred in the monitor's work area: a width of 366 in a work area from 0 to 1920 gives a
        // left edge of 777.
        MoveWindow(*window, work.left + (work.Width() - width) / 2, work.top + (work.Height() - height) / 2, width,
                   height);
        window->ShowModal();
    }
}

void MainFrame::FinishSignIn() {
    // The new generation makes TakeTask drop the answers of tasks begun before this sign-in.
    ++m_nGeneration;
    m_bSignedIn = true;
    if (CControlUI* name = m_PaintManager.FindControl("userName")) name->SetText(m_sUserName);
    // Notify's last branch compares these three buttons by pointer.
    m_pCloseButton = m_PaintManager.FindControl("closebtn");
    m_pMinButton = m_PaintManager.FindControl("minbtn");
    m_pFeedbackButton = m_PaintManager.FindControl("feedback");
    m_refresh.SignedIn();
    LoadUnpublishedApps();
    LoadPublishedApps();
    UpdateTimers();
    ReleaseWaitingBooks();
}

CContainerUI* MainFrame::List(const char* name) const {
    CControlUI* control = m_PaintManager.FindControl(name);
    return As<CContainerUI>(control);
}

CControlUI* MainFrame::ControlOf(CControlUI* item, const char* name) {
    // Names repeat in every item, so they are looked up inside the item, never window-wide.
    auto* container = As<CContainerUI>(item);
    // A control that is not a container has no parts, so nothing is found in it.
    return container ? container->FindSubControl(name) : nullptr;
}

void MainFrame::ShowControls(CControlUI* item, std::initializer_list<const char*> names, bool visible) {
    for (const char* name : names)
        if (CControlUI* control = ControlOf(item, name)) control->SetVisible(visible);
}

CControlUI* MainFrame::NewItem(const char* skin) {
    CDialogBuilder builder;
    return builder.Create(skin, std::string(), this, &m_PaintManager);
}

LRESULT MainFrame::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    if (uMsg != WM_KEYDOWN) return 0;
    // While the details window is alive it gets every key down, ahead of the merchant window.
    if (m_detailsWindow && IsWindow(m_detailsWindow) && m_pDetails) return m_pDetails->HandleKeyDown(wParam, bHandled);
    if (m_accountWindow && IsWindow(m_accountWindow) && m_pAccount) return m_pAccount->HandleKeyDown(wParam, bHandled);
    return 0;
}

LRESULT MainFrame::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // A message taken as a book message goes no further.
    if (HandleBookMessage(uMsg, wParam)) return 0;
    switch (uMsg) {
    case WM_SIZE: OnMainWindowSized(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); break;
    case WM_CLOSE:
        // Returning 0 for an unconfirmed close keeps the window.
        if (!ConfirmClose()) return 0;
        break;
    case WM_SYSCOMMAND:
        // The window manager's close ends the program as the close button does: the window
        // goes first, after the question when work is under way.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            if (ConfirmClose()) Close();
            return 0;
        }
        break;
    case WM_NOTICE_CLICKED: RaiseProgram(); return 0;
    case WM_TIMER:
        if (wParam == kRefreshTimer) RefreshTick();
        else if (wParam == kAnimationTimer) AnimationStep();
        else if (wParam == kLogoutPauseTimer) {
            // Whatever runs in an open box or task window may hold this publisher's items
            // or windows: log-out waits for it to close.
            if (ModalWindowUp()) return 0;
            // The timer stops only once no modal window is up; until then every tick returns
            // early.
            vell::KillTimer(m_hWnd, kLogoutPauseTimer);
            FinishLogout();
            return 0;
        } else if (wParam == kUploadRetryTimer) {
            vell::KillTimer(m_hWnd, kUploadRetryTimer);
            RetryUpload();
            return 0;
        }
        break;
    case WM_UPLOAD_DONE: OnUploadDone(wParam, reinterpret_cast<TaskThread*>(lParam)); return 0;
    case WM_UPLOAD_RETRY: OnUploadRetry(wParam); return 0;
    case WM_DOWNLOAD_DONE: OnDownloadDone(wParam, reinterpret_cast<TaskThread*>(lParam)); return 0;
    case WM_DELETE_DONE: OnDeleteDone(wParam, reinterpret_cast<TaskThread*>(lParam)); return 0;
    case WM_TRANSFER_PROGRESS: SetTransferProgress(lParam, static_cast<int>(wParam)); return 0;
    case WM_APPLIST_ITEM: OnAppListItem(wParam, reinterpret_cast<PublishedAppRecord*>(lParam)); return 0;
    case WM_APPLIST_DONE: OnAppListDone(reinterpret_cast<TaskThread*>(wParam)); return 0;
    case WM_PICTURE_DONE: OnPictureDone(reinterpret_cast<TaskThread*>(wParam)); return 0;
    case WM_UPDATE_CHECKED: {
        auto* task = reinterpret_cast<CThreadCheckUpdate*>(wParam);
        // A null task reads as "-1", which ShowUpdateNotice ignores because it is not a web
        // address.
        std::string result = task ? task->result() : std::string("-1");
        m_tasks.erase(task);
        delete task;
        ShowUpdateNotice(result);
        return 0;
    }
    case WM_CHILD_CLOSED:
        // Only the window that closed is forgotten; a notice about a handle the main window no
        // longer holds changes nothing.
        if (reinterpret_cast<HWND>(wParam) == m_detailsWindow) m_detailsWindow = nullptr, m_pDetails = nullptr;
        else if (reinterpret_cast<HWND>(wParam) == m_accountWindow) m_accountWindow = nullptr, m_pAccount = nullptr;
        return 0;
    default: break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void MainFrame::SetTransferProgress(LPARAM bar, int value) {
    // The bar travels as its identity; only a bar that is still in one of the lists is touched.
    for (auto [listName, barName] : {std::pair{"topArea", "uploadBar"}, std::pair{"bottomArea", "downloadBar"}}) {
        CContainerUI* list = List(listName);
        for (int i = 0; list && i < list->GetCount(); ++i) {
            CControlUI* candidate = ControlOf(list->GetItemAt(i), barName);
            if (candidate && reinterpret_cast<LPARAM>(candidate) == bar) {
                if (auto* progress = As<CProgressUI>(candidate)) progress->SetValue(value);
                return;
            }
        }
    }
}

void MainFrame::ShowUpdateNotice(const std::string& address) {
    // Only a real address announces a newer client; an empty or failed check shows nothing.
    if (!IsWebAddress(address)) return;
    m_sUpdateAddress = address;
    if (CControlUI* alarm = m_PaintManager.FindControl("alarm")) alarm->SetVisible(true);
    if (CControlUI* alert = m_PaintManager.FindControl("alert")) alert->SetVisible(true);
}

void MainFrame::Notify(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    if (msg.sType == "windowinit") {
        auto* task = new CThreadCheckUpdate(m_hWnd);
        // Only a started task is kept, under generation 0, and WM_UPDATE_CHECKED removes and
        // deletes it.
        if (task->Start() == 0) m_tasks[task] = 0;
        else delete task;
        return;
    }
    if (!sender) return;
    const std::string name = sender->GetName();
    if (msg.sType == "click") {
        CControlUI* parent = sender->GetParent();
        // Upper items carry "topArea" as user data, so a click on a part of an item is routed by
        // its parent's user data.
        const std::string area = parent ? parent->GetUserData() : std::string();
        // Once log-out has begun the lists, their menu and the merchant window take no input:
        // the items are about to go.
        const bool listCommand = area == "bottomArea" || area == "topArea" || name == "deleteApp" ||
                                 name == "authorizeApp" || name == "editApp" || name == "userAccount";
        if (listCommand && !TakesListInput()) return;
        if (area == "bottomArea") {
            OnPublishedClick(sender);
        } else if (area == "topArea") {
            OnUnpublishedClick(sender);
        } else if (name == "logout") {
            if (CControlUI* menu = m_PaintManager.FindControl("userSetting")) menu->SetVisible(!menu->IsVisible());
        } else if (name == "userLogout") {
            if (CControlUI* menu = m_PaintManager.FindControl("userSetting")) menu->SetVisible(false);
            Logout();
        } else if (name == "userAccount") {
            if (CControlUI* menu = m_PaintManager.FindControl("userSetting")) menu->SetVisible(false);
            OpenMerchantAccount();
        } else if (name == "deleteApp") {
            CControlUI* menu = sender;
            // The delete entry sits four levels below the menu, whose tag holds the item the menu
            // was opened for.
            for (int i = 0; i < 4 && menu; ++i) menu = menu->GetParent();
            if (!menu) return;
            auto* item = reinterpret_cast<CControlUI*>(menu->GetTag());
            menu->SetVisible(false);
            if (item) DeletePublishedApp(item);
        } else if (name == "authorizeApp") {
            m_bMoreMenuPending = false;
            if (CControlUI* menu = m_PaintManager.FindControl("moreOptions")) menu->SetVisible(false);
            ShowMessageBox("该功能即将开放！", "提示信息", MSGBOX_TYPE_OK, m_hWnd);
        } else if (name == "editApp") {
            m_bMoreMenuPending = false;
            if (CControlUI* menu = m_PaintManager.FindControl("moreOptions")) menu->SetVisible(false);
            ShowMessageBox("编辑应用", "提示信息", MSGBOX_TYPE_OKCANCEL, m_hWnd);
        } else if (name == "help") {
            OpenUrl(CurrentSettings().homePageUrl);
        } else {
            // The alert opens the address ShowUpdateNotice stored and then still goes through the
            // button comparisons below.
            if (name == "alert") OpenUrl(m_sUpdateAddress);
            if (sender == m_pCloseButton) Close();
            else if (sender == m_pMinButton) SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
            else if (sender == m_pFeedbackButton) OpenUrl(CurrentSettings().feedbackUrl);
        }
    } else if (msg.sType == "setfocus") {
        OnMenuFocus(sender);
    } else if (msg.sType == "killfocus") {
        // Losing focus only marks a menu as pending; the next setfocus decides in OnMenuFocus
        // whether it stays open.
        if (name == "logout") m_bUserMenuPending = true;
        else if (name == "moreBtn") m_bMoreMenuPending = true;
    }
}

// A pending menu stays visible only when focus moved onto one of its own entries; any other focus
// hides it. Each flag is reset once it has been used.
void MainFrame::OnMenuFocus(CControlUI* control) {
    const std::string name = control ? control->GetName() : std::string();
    if (m_bUserMenuPending) {
        if (CControlUI* menu = m_PaintManager.FindControl("userSetting"))
            menu->SetVisible(name == "userLogout" || name == "userAccount");
        m_bUserMenuPending = false;
    }
    if (m_bMoreMenuPending) {
        if (CControlUI* menu = m_PaintManager.FindControl("moreOptions"))
            menu->SetVisible(name == "deleteApp" || name == "authorizeApp" || name == "editApp");
        m_bMoreMenuPending = false;
    }
}

void MainFrame::OnUnpublishedClick(CControlUI* sender) {
    const std::string name = sender->GetName();
    CControlUI* item = sender->GetParent();
    if (name == "detailBtn") {
        // Only the add item opens the details window; clicking a locked app's picture does
        // nothing.
        if (item && item->GetTag() == kNewAppTag) OpenAppDetails();
    } else if (name == "publicBtn") {
        PublishApp(sender);
    } else if (name == "cancelBtn") {
        // The question is a loop of its own, in which the item may go: it is found again by
        // its key afterwards.
        const WPARAM key = KeyOf(item);
        // The locked app cannot be recovered, so only an explicit yes deletes it.
        if (ShowMessageBox("相应的文件将会被删除，确定继续吗？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) != MSGBOX_YES)
            return;
        // List input is checked again as well, because log-out may have begun while the box was
        // open.
        if (CControlUI* still = ItemOf(key, "topArea"); still && TakesListInput())
            DeleteUnpublishedApp(ControlOf(still, "cancelBtn"));
    }
}

sqlite3* MainFrame::Store() {
    // Keying the encrypted store takes a noticeable fraction of a second, too long to repeat on
    // the UI thread for every list load or deletion: the window keeps one connection open.
    if (!m_db && OpenLocalDatabase(&m_db) != 0) {
        CloseLocalDatabase(m_db);
        m_db = nullptr;
    }
    return m_db;
}

bool MainFrame::LoadUnpublishedApps() {
    sqlite3* db = Store();
    if (!db) {
        ShowMessageBox("创建数据库失败！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        return false;
    }
    CreateAppTable(db);
    std::vector<DatabaseRow> rows;
    ListApps(db, m_sUserId, rows);
    CContainerUI* list = List("topArea");
    if (!list) return true;
    for (const DatabaseRow& row : rows) {
        auto record = std::make_unique<AppRecord>();
        // Rows that do not parse, and apps already listed by content id, are skipped, so a reload
        // after a lock adds only the new app.
        if (!AppRecord::FromRow(row, *record)) continue;
        bool newAppSeen = false;
        if (IsAppListed(*record, newAppSeen)) continue;
        CControlUI* item = NewItem("books_unpublished.xml");
        if (!item) continue;
        if (auto* picture = As<CButtonUI>(ControlOf(item, "detailBtn"))) picture->SetNormalImage(record->picture);
        if (CControlUI* label = ControlOf(item, "appName")) label->SetText("{b}" + record->name + "{/b}");
        item->SetUserData("topArea");
        // From here the tag owns the record. It is freed with the item in ClearLists, or just
        // below when adding fails.
        item->SetTag(reinterpret_cast<UINT_PTR>(record.release()));
        // When the add item is listed, the new app goes just before it, so the add item stays
        // last.
        bool added = newAppSeen ? list->AddAt(item, list->GetCount() - 1) : list->Add(item);
        if (!added) {
            delete RecordOf(item);
            delete item;
        }
    }
    bool hasNewApp = false;
    // The add item is found by its tag and made only when it is missing. All its parts are hidden
    // except the picture and the name.
    for (int i = 0; i < list->GetCount(); ++i)
        if (list->GetItemAt(i)->GetTag() == kNewAppTag) hasNewApp = true;
    if (!hasNewApp) {
        if (CControlUI* item = NewItem("books_unpublished.xml")) {
            auto* children = As<CContainerUI>(item);
            for (int i = 0; children && i < children->GetCount(); ++i) {
                CControlUI* child = children->GetItemAt(i);
                child->SetVisible(child->GetName() == "detailBtn" || child->GetName() == "appName");
            }
            if (auto* add = As<CButtonUI>(ControlOf(item, "detailBtn"))) add->SetNormalImage("addItem.png");
            if (auto* label = As<CLabelUI>(ControlOf(item, "appName"))) {
                label->SetText(kNewAppText);
                label->SetTextColor(0xFFB4B4B4);
            }
            item->SetUserData("topArea");
            item->SetTag(kNewAppTag);
            if (!list->Add(item)) delete item;
        }
    }
    // The count is every stored row, including rows that failed to parse or were already listed.
    SetUnpublishedCount(static_cast<int>(rows.size()), CountMode::Set);
    return true;
}

bool MainFrame::IsAppListed(const AppRecord& record, bool& newAppItemSeen) {
    CContainerUI* list = List("topArea");
    if (!list) return false;
    int n = list->GetCount();
    for (int i = 0; i < n; ++i) {
        CControlUI* item = list->GetItemAt(i);
        if (CControlUI* label = ControlOf(item, "appName"); label && label->GetText() == kNewAppText)
            newAppItemSeen = true;
        // The last item is left out of the content id comparison, since that is where the add item
        // stands.
        if (i < n - 1)
            if (AppRecord* listed = RecordOf(item); listed && listed->contentId == record.contentId) return true;
    }
    return false;
}

void MainFrame::SetUnpublishedCount(int value, CountMode mode) {
    if (mode == CountMode::OneLess) {
        // OneLess ignores value and never goes below zero.
        if (m_nUnpublishedCount > 0) --m_nUnpublishedCount;
    } else {
        m_nUnpublishedCount = value;
    }
    if (CControlUI* label = m_PaintManager.FindControl("unpublishedNum"))
        label->SetText(std::to_string(m_nUnpublishedCount) + "个应用程序");
}

void MainFrame::DeleteUnpublishedApp(CControlUI* control) {
    CControlUI* item = control ? control->GetParent() : nullptr;
    CContainerUI* list = List("topArea");
    // The item must still be in the upper list and carry a real record; the add item has none.
    if (!item || !list || list->GetItemIndex(item) < 0) return;
    AppRecord* record = RecordOf(item);
    if (!record) return;
    // The item goes only after the store has forgotten the app, so a failed deletion leaves the
    // list as it was.
    if (!ForgetStoredApp(*record)) {
        ShowMessageBox("删除失败！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    RemoveUnpublishedItem(item);
}

void MainFrame::OpenAppDetails() {
    // At most one details window exists; a second click while it is open does nothing.
    if (m_detailsWindow && IsWindow(m_detailsWindow)) return;
    auto* details = new ContentProcessWnd(this);
    if (!details->Create(m_hWnd, "ProcessContentWnd", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
        delete details;
        return;
    }
    RECT client;
    GetClientRect(m_hWnd, &client);
    // The window sits 36 pixels below the top and leaves 23 at the bottom: a client 700 high gives
    // a window 641 high.
    MoveWindow(*details, client.left, client.top + 36, client.Width(), client.Height() - 59);
    details->ShowWindow(true, true);
    // The handle and the object serve the key filter, and WM_CHILD_CLOSED clears both.
    m_detailsWindow = *details;
    m_pDetails = details;
}

bool MainFrame::RefuseLogoutWhileTransfersRun() {
    // Gives one refusal at a time, checking uploads before downloads before deletions; true means
    // log-out must not go on.
    const char* refusal = m_publishing.Running() > 0 ? "待上传任务完成后注销！"
                          : m_nDownloadCount > 0     ? "待下载任务完成后注销！"
                          : m_nDeleteCount > 0       ? "待删除任务完成后注销！"
                                                     : nullptr;
    if (refusal) ShowMessageBox(refusal, "提示信息", MSGBOX_TYPE_OK, m_hWnd);
    return refusal != nullptr;
}

void MainFrame::Logout() {
    if (!TakesListInput()) return;
    if (RefuseLogoutWhileTransfersRun()) return;
    // Only an explicit No stops here; any other answer goes on.
    if (ShowMessageBox("确定注销吗？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) == MSGBOX_NO) return;
    // Checked again because log-out may have begun while the question was open.
    if (!TakesListInput()) return;
    // From here on the lists take no input and no transfer starts.
    m_bLogoutWaiting = true;
    m_bMoreMenuPending = false;
    if (CControlUI* menu = m_PaintManager.FindControl("moreOptions")) menu->SetVisible(false);
    // While the published list is still loading, FinishLogout is left to the timer, whose ticks
    // also wait for every modal window to close.
    if (m_refresh.state() == PublishedListRefresh::kLoading) {
        // The pause lets a running list load finish; a timer keeps the window responsive.
        vell::SetTimer(m_hWnd, kLogoutPauseTimer, kLogoutPauseMs);
        return;
    }
    FinishLogout();
}

void MainFrame::FinishLogout() {
    // The refusal holds at the moment the publisher really leaves, not only when asked.
    if (RefuseLogoutWhileTransfersRun()) {
        m_bLogoutWaiting = false;
        ReleaseWaitingBooks();
        return;
    }
    // The next publisher must see nothing of this one's windows or results.
    for (HWND child : {m_detailsWindow, m_accountWindow})
        if (child && IsWindow(child)) DestroyWindow(child);
    m_detailsWindow = m_accountWindow = nullptr;
    m_pDetails = nullptr;
    m_pAccount = nullptr;
    // The generation is raised before the lists go, so TakeTask drops the answers of this
    // session's tasks.
    ++m_nGeneration;
    m_bSignedIn = false;
    m_bLogoutWaiting = false;
    ClearLists();
    m_refresh.SignedOut();
    m_flight.Stop();
    m_pAnimItem = nullptr;
    if (CControlUI* anim = m_PaintManager.FindControl("animationContainer")) anim->SetVisible(false);
    if (CControlUI* menu = m_PaintManager.FindControl("moreOptions")) menu->SetVisible(false);
    UpdateTimers();
    // A quit in the sign-in loop has closed the window. Otherwise the next publisher's lists load
    // as after a first sign-in, under a further generation.
    if (!SignInLoop(m_hWnd)) return;
    m_bSignedIn = true;
    ++m_nGeneration;
    if (CControlUI* name = m_PaintManager.FindControl("userName")) name->SetText(m_sUserName);
    LoadUnpublishedApps();
    LoadPublishedApps();
    UpdateTimers();
    ReleaseWaitingBooks();
}

void MainFrame::ClearLists() {
    if (CContainerUI* top = List("topArea")) {
        // Records are freed before RemoveAll; RecordOf gives null for the add item, so its tag is
        // never deleted.
        for (int i = 0; i < top->GetCount(); ++i) delete RecordOf(top->GetItemAt(i));
        top->RemoveAll();
    }
    m_publishing.ClearQueue();
    if (CContainerUI* bottom = List("bottomArea")) {
        // Every lower item's tag is deleted as its PublishedAppRecord.
        for (int i = 0; i < bottom->GetCount(); ++i)
            delete reinterpret_cast<PublishedAppRecord*>(bottom->GetItemAt(i)->GetTag());
        bottom->RemoveAll();
    }
    // The keys go with the items, and since keys never repeat, an answer carrying an old key finds
    // nothing.
    m_itemKeys.Clear();
}

void MainFrame::OpenMerchantAccount() {
    if (m_accountWindow && IsWindow(m_accountWindow)) return;
    auto* account = new Accountset(m_hWnd, m_sUserId);
    // Returns once the stored settings are in; a window that failed after its creation began
    // has deleted itself already.
    HWND hwnd = account->Create(m_hWnd, Accountset::kClassName, WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
    if (!hwnd) return;
    account->CenterWindow();
    account->ShowWindow(true, true);
    m_accountWindow = hwnd;
    m_pAccount = account;
}

WPARAM MainFrame::KeyOf(CControlUI* item) { return m_itemKeys.KeyOf(item); }

// Returns the item only while its key is known and the item is still in the named list.
CControlUI* MainFrame::ItemOf(WPARAM key, const char* listName) {
    auto* item = static_cast<CControlUI*>(m_itemKeys.ItemOf(key));
    CContainerUI* list = List(listName);
    if (!item || !list || list->GetItemIndex(item) < 0) return nullptr;
    return item;
}

void MainFrame::ForgetItem(CControlUI* item) { m_itemKeys.Forget(item); }

// A task that is found is always removed from m_tasks, but the result is true only when its
// generation is the current one. An unknown task gives false.
bool MainFrame::TakeTask(TaskThread* task) {
    auto it = m_tasks.find(task);
    if (it == m_tasks.end()) return false;
    bool current = it->second == m_nGeneration;
    m_tasks.erase(it);
    return current;
}

}  // namespace vell
