#include "CProgressWnd.h"

#include <climits>

#include "MessageNumbers.h"
#include "TaskThread.h"

#include "platform/MessageQueue.h"
#include "toolkit/CControlUI.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {
constexpr UINT_PTR kAnimationTimer = 1;
constexpr unsigned kFramePeriodMs = 150;
}  // namespace

std::string CProgressWnd::GetWindowClassName() const { return "CProgressWnd"; }
std::string CProgressWnd::GetSkinFile() { return "progress_wnd.xml"; }

// Clicks and the other notifications need nothing.
void CProgressWnd::Notify(TNotifyUI&) {}

void CProgressWnd::InitWindow() {
    SetWindowDialog(m_hWnd, true);
    SetTimer(m_hWnd, kAnimationTimer, kFramePeriodMs);
    m_pCount->Attach(m_hWnd);
}

void CProgressWnd::PlaceProgress() {
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    const int w = rc.Width();
    const int h = rc.Height();
    CControlUI* progress = m_PaintManager.FindControl("progress");
    if (!progress) return;
    progress->ApplyAttributeList("float=\"true\" ");
    progress->SetName("progress");
    progress->SetPos(RECT{w / 2 - 16, h / 5, w / 2 + 16, h / 5 + 32});
}

void CProgressWnd::SetProgressText(const std::string& text) {
    PlaceProgress();
    if (CControlUI* progress = m_PaintManager.FindControl("progress")) progress->SetBkImage("progress/1.png");

    RECT rc;
    GetClientRect(m_hWnd, &rc);
    const int w = rc.Width();
    const int h = rc.Height();
    CControlUI* label = m_PaintManager.FindControl("labelText");
    if (!label) return;
    label->ApplyAttributeList("float=\"true\" align=\"center\" textcolor=\"#FFAAAAAA\"");
    label->SetName("labelText");
    label->SetPos(RECT{0, h / 5 + 60, w, h / 5 + 100});
    label->SetText(text);
    PlaceCount();
    // The window is titled by what it waits for.
    SetWindowText(m_hWnd, text);
}

void CProgressWnd::PlaceCount() {
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    const int w = rc.Width();
    const int h = rc.Height();
    CControlUI* count = m_PaintManager.FindControl("labelCount");
    if (!count) return;
    count->ApplyAttributeList("float=\"true\" align=\"center\" textcolor=\"#FF999999\"");
    count->SetName("labelCount");
    // Right under the band of the text, which stays where it was; inside the 230 x 160 windows
    // of the tasks that count.
    count->SetPos(RECT{0, h / 5 + 100, w, h / 5 + 120});
}

void CProgressWnd::ShowBookCount(WPARAM n, LPARAM m) {
    if (m < 1 || m > INT_MAX || n < 1 || n > static_cast<WPARAM>(m)) return;
    const int book = static_cast<int>(n);
    const int books = static_cast<int>(m);
    // Books are done on several threads; a count that comes late must not take the line back.
    if (m_nBooks != 0 && (books != m_nBooks || book < m_nBook)) return;
    m_nBook = book;
    m_nBooks = books;
    CControlUI* count = m_PaintManager.FindControl("labelCount");
    if (!count) return;
    PlaceCount();
    count->SetText("第 " + std::to_string(book) + " 本，共 " + std::to_string(books) + " 本");
    count->SetVisible(true);
}

LRESULT CProgressWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Only the task's end closes the window; the window manager's close would leave the task's
    // completion without its window, and end the program besides.
    if (uMsg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) return 0;
    if (uMsg == WM_BOOK_COUNT) {
        ShowBookCount(wParam, lParam);
        return 0;
    }
    if (uMsg == WM_TIMER) {
        PlaceProgress();
        if (m_nFrame == 13) m_nFrame = 1;
        if (CControlUI* progress = m_PaintManager.FindControl("progress"))
            progress->SetBkImage("progress/" + std::to_string(m_nFrame) + ".png");
        ++m_nFrame;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CProgressWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    KillTimer(hWnd, kAnimationTimer);
    // A task still running keeps the count, which then posts nowhere.
    m_pCount->Attach(nullptr);
    delete this;
}

void ShowProgress(CProgressWnd* progress, HWND owner, HWND reference, const std::string& text, int width, int height) {
    if (!progress) return;
    // Shown by the modal loop, once it has its place and the window manager knows it as modal.
    if (!progress->Create(owner, text, WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT)) {
        // The task still holds the object and its owner will close it, so it must stay; closing
        // a window that was never made does nothing.
        return;
    }
    RECT ref;
    if (GetWindowRect(reference, &ref) && !ref.IsEmpty()) {
        MoveWindow(*progress, ref.left + (ref.right - ref.left) / 2 - width / 2,
                   ref.top + (ref.bottom - ref.top) / 2 - height / 2, width, height, true);
    } else {
        // Without a reference window the progress window would land half off the display.
        MoveWindow(*progress, 0, 0, width, height, true);
        progress->CenterWindow();
    }
    progress->SetProgressText(text);
    progress->ShowModal();
}

bool RunTaskWithProgress(TaskThread* task, CProgressWnd* progress, HWND owner, HWND reference, const std::string& text,
                         int width, int height) {
    if (task->Start() != 0) {
        delete task;
        delete progress;
        return false;
    }
    ShowProgress(progress, owner, reference, text, width, height);
    return true;
}

}  // namespace vell
