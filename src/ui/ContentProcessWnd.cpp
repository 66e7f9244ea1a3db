/*
 * Runs the app details window: at windowinit it creates the picture pane and the book list pane as
 * child windows, and its two buttons either go back or lock the app. Locking trims and checks the
 * name, price and presentations, then asks a yes/no question for each book whose protection plan
 * differs from the chosen free count. It then hands a LockRequest to a CThreadLockBookList behind
 * a CProgressWnd. The task answers with WM_LOCK_DONE, whose handler stores the status, failure
 * kind and failed book that ValidateAndLock reads once RunTaskWithProgress returns. Closing goes
 * through CloseAll, so the panes close before this window, which then tells the main window with
 * WM_CHILD_CLOSED and deletes itself.
 */
#include "ContentProcessWnd.h"

#include "CBookListWnd.h"
#include "MainFrame.h"
#include "PictureWnd.h"
#include "app/CMsgBox.h"
#include "app/CProgressWnd.h"
#include "app/MessageNumbers.h"
#include "book/AppInputChecks.h"
#include "book/CThreadLockBookList.h"
#include "book/ProtectionPlan.h"
#include "platform/MessageQueue.h"
#include "toolkit/CControlUI.h"
#include "toolkit/WindowApi.h"

namespace vell {

// Both panes are allocated here but get windows only in CreateChildWindows. Until then this window
// owns them and frees them in OnFinalMessage.
ContentProcessWnd::ContentProcessWnd(MainFrame* mainWindow)
    : m_pMain(mainWindow), m_pPicture(new PictureWnd), m_pBookList(new CBookListWnd) {}

ContentProcessWnd::~ContentProcessWnd() = default;

std::string ContentProcessWnd::GetWindowClassName() const { return kClassName; }
std::string ContentProcessWnd::GetSkinFile() { return "ebook_process_wnd.xml"; }

void ContentProcessWnd::OnFinalMessage(HWND hWnd) {
    // A pane with a window deleted itself with it (child windows go before their parent); only
    // a pane whose window never came into being is ours to free.
    if (!m_bPictureWindow) delete m_pPicture;
    if (!m_bBookListWindow) delete m_pBookList;
    WindowImplBase::OnFinalMessage(hWnd);
    // hWnd is passed only as an identity, which the main window compares with its details handle
    // to forget this window. It is kept in m_hMain so no call goes through m_pMain here.
    vell::PostMessage(m_hMain, WM_CHILD_CLOSED, reinterpret_cast<WPARAM>(hWnd), 0);
    // Nothing of this object may be touched after this line; the main window creates it with new.
    delete this;
}

// Escape must not throw away what was entered; the back button asks first.
LRESULT ContentProcessWnd::HandleDefaultKey(WPARAM) { return 0; }

// Gives empty text when the skin has no such control, so a missing field fails the value check
// instead of being dereferenced.
std::string ContentProcessWnd::Text(const char* name) const {
    CControlUI* control = m_PaintManager.FindControl(name);
    return control ? control->GetText() : std::string();
}

void ContentProcessWnd::Notify(TNotifyUI& msg) {
    // The panes are created at windowinit, when this window's handle exists to be their parent.
    if (msg.sType == "windowinit") {
        CreateChildWindows();
    } else if (msg.sType == "click" && msg.pSender) {
        if (msg.pSender->GetName() == "backBtn") GoBack();
        else if (msg.pSender->GetName() == "lockBtn") LockApp();
    }
}

void ContentProcessWnd::CreateChildWindows() {
    // Without a MainFrame the parent window receives the close notice.
    m_hMain = m_pMain ? m_pMain->GetHWND() : GetParent(m_hWnd);
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    // A pane whose Create fails keeps its flag false, so it is never moved or closed here, and
    // OnFinalMessage deletes it.
    if (m_pPicture->Create(m_hWnd, "PicWnd", style, WS_EX_ACCEPTFILES)) {
        m_bPictureWindow = true;
        MoveWindow(*m_pPicture, 18, 65, 96, 96);
        m_pPicture->ShowWindow(true, false);
    }
    m_pBookList->SetDetailsWindow(m_hWnd);
    if (m_pBookList->Create(m_hWnd, "BookListWnd", style, WS_EX_ACCEPTFILES)) {
        m_bBookListWindow = true;
        RECT client;
        GetClientRect(m_hWnd, &client);
        // The list fills the client area below the picture, with 7 pixels at each side and 8 at
        // the bottom. For a 600 by 500 client it gets 586 by 289 at (7, 203).
        MoveWindow(*m_pBookList, 7, 203, client.Width() - 14, client.Height() - 211);
        m_pBookList->ShowWindow(true, false);
    }
}

LRESULT ContentProcessWnd::HandleKeyDown(WPARAM key, bool& handled) {
    // Any key but Tab returns 1 without touching handled. Tab goes from appName to appPrice to
    // present.
    if (key != VK_TAB) return 1;
    CControlUI* focus = m_PaintManager.GetFocus();
    const std::string name = focus ? focus->GetName() : std::string();
    const char* next = name == "appName" ? "appPrice" : name == "appPrice" ? "present" : nullptr;
    if (name == "present") {
        // The last field keeps the focus: Tab goes no further than the presentations.
        handled = true;
        return 1;
    }
    // Focus outside the three fields, or no focus at all: Tab is left to the caller with handled
    // false.
    if (!next) {
        handled = false;
        return 0;
    }
    // A skin without the next field still reports Tab as handled, so the focus stays where it was.
    if (CControlUI* target = m_PaintManager.FindControl(next)) target->SetFocus();
    handled = true;
    return 1;
}

void ContentProcessWnd::CloseAll() {
    // Each pane is closed only if it got a window and still has one; this window closes last.
    if (m_bPictureWindow && m_pPicture->GetHWND()) m_pPicture->Close();
    if (m_bBookListWindow && m_pBookList->GetHWND()) m_pBookList->Close();
    Close();
}

void ContentProcessWnd::GoBack() {
    // The books and values would be lost: only an explicit yes discards them.
    if (m_pBookList->BookCount() != 0 &&
        ShowMessageBox("当前的信息将会被删除，确定继续吗？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) != MSGBOX_YES)
        return;
    CloseAll();
}

void ContentProcessWnd::LockApp() {
    // With no books there is nothing to lock, and the user id is not even read.
    if (m_pBookList->BookCount() == 0) {
        ShowMessageBox("请添加电子书！", "提示信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    // The user id is read at lock time, so the lock belongs to whoever is signed in when the
    // button is pressed.
    m_sLockUserId = m_pMain ? m_pMain->UserId() : std::string();
    if (!ValidateAndLock()) return;
    // Copied to a local before CloseAll, because closing leads to OnFinalMessage, which deletes
    // this object.
    MainFrame* main = m_pMain;
    CloseAll();
    // LoadUnpublishedApps skips apps that are already listed, so only the new app is added.
    if (main) main->LoadUnpublishedApps();
}

// Strips CR, LF, tab and space from both ends; empty or all-blank text gives empty. Example: "
// Tea \n" has first 2 and last 4, so substr(2, 3) is "Tea".
std::string ContentProcessWnd::Trim(const std::string& text) {
    const char* blanks = "\r\n\t ";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string ContentProcessWnd::CheckValues(const std::string& name, const std::string& price,
                                           const std::string& presentations) {
    // The command line checks with the same function, so both say the same.
    return CheckAppDetails(name, price, presentations);
}

std::string ContentProcessWnd::LockQuestion(const ProtectionPlan& plan) {
    // The cases are tried in this order: no XHTML page, then every chapter free, then an
    // unseparable chapter. With unseparable 3 and readableChapters 4, the question names chapter 3
    // and four free chapters.
    if (plan.noXhtmlPage) return "该电子书没有可以加密的章节，确定继续吗？";
    if (plan.encryptedFiles == 0) return "该电子书的全部章节都将免费，确定继续吗？";
    if (plan.unseparable != 0)
        return "第" + std::to_string(plan.unseparable) + "章无法与前面的章节分开，加密后将有" +
               std::to_string(plan.readableChapters) + "章免费，确定继续吗？";
    return "";
}

// BooksFolder and AppFolder share one reason, and so do Unexpected and None. A book of -1 adds no
// suffix.
std::string ContentProcessWnd::LockFailureText(LockFailure kind, int book, const std::string& title) {
    std::string reason;
    switch (kind) {
        case LockFailure::Stopped: reason = "加密已被中止"; break;
        case LockFailure::ContentKey: reason = "无法生成内容密钥"; break;
        case LockFailure::UserId: reason = "当前用户的标识不能用作应用文件夹名"; break;
        case LockFailure::BooksFolder:
        case LockFailure::AppFolder: reason = "无法创建应用文件夹"; break;
        case LockFailure::SharedUnpackFolder: reason = "两本电子书使用了同一个解压文件夹"; break;
        case LockFailure::BookUnreadable: reason = "电子书文件无法读取"; break;
        case LockFailure::DiskFull: reason = "磁盘空间不足"; break;
        case LockFailure::Protect: reason = "电子书无法加密"; break;
        case LockFailure::Pack: reason = "电子书无法打包"; break;
        case LockFailure::Manifest: reason = "无法写入应用清单文件"; break;
        case LockFailure::DatabaseOpen: reason = "无法打开本地数据库"; break;
        case LockFailure::DatabaseRecord: reason = "无法将应用记录到本地数据库"; break;
        case LockFailure::Unexpected:
        case LockFailure::None: reason = "未知错误"; break;
    }
    // The book is counted from 0 but shown from 1, and an empty title leaves out the bracketed
    // title. For example, DiskFull with book 1 and title "Sea" names the second book, Sea.
    if (book >= 0) reason += "（第" + std::to_string(book + 1) + "本电子书" + (title.empty() ? "" : "《" + title + "》") + "）";
    return reason;
}

bool ContentProcessWnd::ValidateAndLock() {
    // The values are trimmed before the check, so the check and the request see the same text.
    const std::string name = Trim(Text("appName")), price = Trim(Text("appPrice")),
                      presentations = Trim(Text("present"));
    std::string error = CheckValues(name, price, presentations);
    if (!error.empty()) {
        ShowMessageBox(error, "错误提示", MSGBOX_TYPE_OK, m_hWnd);
        return false;
    }
    LockRequest request;
    request.userId = m_sLockUserId;
    request.name = name;
    request.price = price;
    request.presentationNum = presentations;
    request.picturePath = m_pPicture->PicturePath();
    request.books = m_pBookList->Records();
    request.unpackFolders = m_pBookList->UnpackFolders();
    request.rootfilePaths = m_pBookList->RootfilePaths();
    request.freeChapters = m_pBookList->FreeChapterCounts();
    request.keepUnpackFolders = true;
    // A book sold with less protected than the publisher chose (nothing at all, or more chapters
    // free because they share a page that cannot be cut) is locked only after a yes. The plan
    // comes from the layout read with the book, so no file is read here.
    const std::vector<BookLayout>& layouts = m_pBookList->Layouts();
    // A book with no layout entry is planned from a default BookLayout, and a book with no free
    // count from 0 free chapters.
    const BookLayout none;
    for (std::size_t i = 0; i < request.books.size(); ++i) {
        int free = i < request.freeChapters.size() ? request.freeChapters[i] : 0;
        const BookLayout& layout = i < layouts.size() ? layouts[i] : none;
        std::string question = LockQuestion(PlanProtection(layout, free));
        // The first answer other than yes stops the whole lock before any task exists, and the
        // next attempt asks every question again.
        if (!question.empty() && ShowMessageBox(question, "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) != MSGBOX_YES)
            return false;
    }
    auto* progress = new CProgressWnd;
    request.bookCount = progress->Count();
    // The request is moved into the task and is not used after this.
    auto* task = new CThreadLockBookList(m_hWnd, std::move(request), progress);
    // The results are reset before the run, so an answer that never comes or carries a null task
    // reads as an unknown failure, not an earlier lock's outcome.
    m_bLocked = false;
    m_lockFailure = LockFailure::None;
    m_nLockFailedBook = -1;
    // A false return gives the plain failure box. Otherwise the outcome is whatever WM_LOCK_DONE
    // stored during the run.
    if (!RunTaskWithProgress(task, progress, m_hWnd, m_hWnd, "正在加密，请稍后...", 230, 160)) {
        ShowMessageBox("加密失败！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        return false;
    }
    if (!m_bLocked) {
        // The window and everything entered stay, so the publisher can try again. The reason is
        // told in the window's language; the task's English text is the command line's.
        const std::vector<BookInfo>& records = m_pBookList->Records();
        // A failed book of -1 would cast to a huge size_t, so the sign is tested first. The title
        // is read only from a record with more than kBookTitle fields.
        const std::size_t book = static_cast<std::size_t>(m_nLockFailedBook);
        const std::string title = m_nLockFailedBook >= 0 && book < records.size() && records[book].size() > kBookTitle
                                      ? records[book][kBookTitle]
                                      : std::string();
        ShowMessageBox("加密失败：" + LockFailureText(m_lockFailure, m_nLockFailedBook, title), "错误信息",
                       MSGBOX_TYPE_OK, m_hWnd);
        return false;
    }
    return true;
}

LRESULT ContentProcessWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_LOCK_DONE) {
        // WPARAM carries the finished task and LPARAM its progress window. The task is deleted
        // here even when it is null, which is harmless.
        auto* task = reinterpret_cast<CThreadLockBookList*>(wParam);
        if (task) {
            // Status 0 means success; the failure kind and the book are kept for LockFailureText.
            m_bLocked = task->Result().status == 0;
            m_lockFailure = task->Result().failure;
            m_nLockFailedBook = task->Result().failedBook;
        }
        delete task;
        if (auto* progress = reinterpret_cast<CProgressWnd*>(lParam)) progress->Close();
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace vell
