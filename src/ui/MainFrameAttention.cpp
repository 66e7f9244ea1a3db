// What the main window tells the publisher about work under way: the question before the
// window closes on it, and the desktop notices of work that finished while the program was
// not in front.
#include "CBookListWnd.h"
#include "ContentProcessWnd.h"
#include "MainFrame.h"
#include "app/CMsgBox.h"
#include "app/DesktopNotifier.h"
#include "app/MessageNumbers.h"
#include "toolkit/WindowApi.h"

namespace vell {

bool MainFrame::LockRunning() const {
    // The lock runs behind a progress window that the details window owns.
    if (!m_detailsWindow || !IsWindow(m_detailsWindow)) return false;
    for (HWND hwnd : ListWindowsByShowOrder())
        if (GetParent(hwnd) == m_detailsWindow && vell::GetWindowClassName(hwnd) == "CProgressWnd") return true;
    return false;
}

bool MainFrame::ConfirmClose() {
    if (m_bCloseConfirmed) return true;
    // A second close while the question is open waits for its answer.
    if (m_bCloseAsking) return false;
    // Transfers, deletions and locks stop with the program; an upload that still runs for a
    // publisher who logged out counts too. Books in the open details window would be lost.
    const bool tasks = m_publishing.Running() > 0 || !m_uploads.empty() || m_nDownloadCount > 0 ||
                       m_nDeleteCount > 0 || LockRunning();
    const bool books = m_detailsWindow && IsWindow(m_detailsWindow) && m_pDetails && m_pDetails->BookList() &&
                       m_pDetails->BookList()->BookCount() > 0;
    if (!tasks && !books) return true;
    m_bCloseAsking = true;
    // As the details window's back button asks; only an explicit yes goes on.
    const MsgBoxResult answer =
        ShowMessageBox(tasks ? "任务仍在进行，确定要停止并退出吗？" : "当前的信息将会被删除，确定继续吗？", "提示信息",
                       MSGBOX_TYPE_YESNO, m_hWnd);
    m_bCloseAsking = false;
    if (answer != MSGBOX_YES) return false;
    m_bCloseConfirmed = true;
    return true;
}

void MainFrame::Announce(const std::string& text) {
    const bool inFront = m_notices.inFront ? m_notices.inFront() : DesktopNotifier::ProgramInFront();
    if (inFront) return;
    if (m_notices.show) {
        m_notices.show(text);
        return;
    }
    if (!m_notifier) m_notifier = std::make_unique<DesktopNotifier>(m_hWnd, WM_NOTICE_CLICKED);
    m_notifier->Notify(text);
}

}  // namespace vell
