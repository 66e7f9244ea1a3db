// Books from the command line: those named at start, and those a later start hands over
// through the single-instance socket. Either way they reach the book list pane of a new app's
// details as dropped files do, with the same checks and messages.
#include "CBookListWnd.h"
#include "ContentProcessWnd.h"
#include "MainFrame.h"
#include "app/MessageNumbers.h"
#include "app/SingleInstance.h"
#include "platform/MessageQueue.h"
#include "toolkit/WindowApi.h"

namespace vell {

void MainFrame::SetStartBooks(const std::vector<std::string>& paths) {
    m_waitingBooks.insert(m_waitingBooks.end(), paths.begin(), paths.end());
}

void MainFrame::SetHandOverSource(SingleInstance* source) { m_pHandOver = source; }

void MainFrame::ListenForBooks() {
    // Before the sign-in: books handed over while it runs wait for it.
    if (m_pHandOver) m_pHandOver->SetReceiver(m_hWnd, WM_BOOKS_HANDED_OVER);
}

void MainFrame::StopListeningForBooks(HWND hWnd) {
    if (m_pHandOver) m_pHandOver->SetReceiver(nullptr, 0);
    vell::KillTimer(hWnd, kBookTimer);
    m_bBookTimer = false;
}

void MainFrame::ReceiveBooks(const std::vector<std::string>& paths) {
    m_waitingBooks.insert(m_waitingBooks.end(), paths.begin(), paths.end());
    RaiseProgram();
    DeliverWaitingBooks();
}

void MainFrame::ReleaseWaitingBooks() {
    // The window is shown only after the sign-in returns; the books follow in the loop.
    if (!m_waitingBooks.empty()) vell::PostMessage(m_hWnd, WM_BOOKS_HANDED_OVER, 0, 0);
}

bool MainFrame::HandleBookMessage(UINT uMsg, WPARAM wParam) {
    if (uMsg == WM_BOOKS_HANDED_OVER) {
        std::vector<std::vector<std::string>> handed;
        if (m_pHandOver) handed = m_pHandOver->TakeReceived();
        if (handed.empty()) {
            DeliverWaitingBooks();
            return true;
        }
        std::vector<std::string> books;
        for (const auto& each : handed) books.insert(books.end(), each.begin(), each.end());
        ReceiveBooks(books);
        return true;
    }
    if (uMsg == WM_TIMER && wParam == kBookTimer) {
        DeliverWaitingBooks();
        return true;
    }
    return false;
}

void MainFrame::DeliverWaitingBooks() {
    auto retry = [this](bool on) {
        if (on == m_bBookTimer) return;
        if (on) vell::SetTimer(m_hWnd, kBookTimer, kBookRetryMs);
        else vell::KillTimer(m_hWnd, kBookTimer);
        m_bBookTimer = on;
    };
    // Signed out, or on the way out: the next sign-in releases them.
    if (m_waitingBooks.empty() || !m_bSignedIn || m_bLogoutWaiting) {
        retry(false);
        return;
    }
    // A box, a progress window or a file dialog is up: a book list that is reading books takes
    // no others, and a new window would open under the box.
    if (!IsWindowVisible(m_hWnd) || !IsWindowEnabled(m_hWnd)) {
        retry(true);
        return;
    }
    retry(false);
    if (!m_detailsWindow || !IsWindow(m_detailsWindow) || !m_pDetails) {
        // As a click on the new-app item does. The book list pane is made when the details
        // window's first messages are handled, which are queued before this one.
        OpenAppDetails();
        if (m_detailsWindow && IsWindow(m_detailsWindow)) vell::PostMessage(m_hWnd, WM_BOOKS_HANDED_OVER, 0, 0);
        return;
    }
    CBookListWnd* pane = m_pDetails->BookList();
    if (!pane || !IsWindow(pane->GetHWND())) return;
    std::vector<std::string> books;
    books.swap(m_waitingBooks);
    pane->AddBooks(books);
}

void MainFrame::RaiseProgram() {
    if (IsIconic(m_hWnd)) vell::ShowWindow(m_hWnd, SW_RESTORE);
    // The newest shown top-level window is the one in front: the main window, or the box or
    // sign-in window that is over it.
    HWND front = nullptr;
    for (HWND hwnd : ListWindowsByShowOrder())
        if (GetTopLevelWindow(hwnd) == hwnd && IsWindowVisible(hwnd)) front = hwnd;
    if (front) vell::ShowWindow(front, SW_SHOW);
}

}  // namespace vell
