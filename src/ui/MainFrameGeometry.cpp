// The main window's size: where it opens, what follows it when it changes, and keeping it for
// the next start.
#include "MainFrameGeometry.h"

#include <algorithm>
#include <iostream>

#include "CBookListWnd.h"
#include "ContentListWnd.h"
#include "MainFrame.h"
#include "app/Settings.h"
#include "toolkit/CControlUI.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {

// The details window covers everything between the caption band and the footer.
constexpr int kCaptionHeight = 36;
constexpr int kFooterHeight = 23;
// The book list pane sits below the details window's fields, as the details window places it.
constexpr int kBookListLeft = 7;
constexpr int kBookListTop = 203;
constexpr int kBookListBottom = 8;
// The user menu keeps this far from the window's right edge, under the account button.
constexpr int kUserMenuRight = 22;

}  // namespace

SIZE FitMainWindowSize(SIZE wanted, const RECT& workArea) {
    int width = std::max(1, static_cast<int>(wanted.cx));
    int height = std::max(1, static_cast<int>(wanted.cy));
    if (workArea.Width() > 0) width = std::min(width, workArea.Width());
    if (workArea.Height() > 0) height = std::min(height, workArea.Height());
    return SIZE{width, height};
}

SIZE MainFrame::StartSize() {
    const Settings& settings = CurrentSettings();
    return FitMainWindowSize(SIZE{settings.mainWindowWidth, settings.mainWindowHeight}, GetMonitorWorkArea(nullptr));
}

void MainFrame::OnMainWindowSized(WPARAM kind, int width, int height) {
    if (kind == SIZE_MINIMIZED) return;
    // Only the size the window has when it is neither maximised nor minimised is kept.
    if (kind == SIZE_RESTORED) m_restoredSize = SIZE{width, height};

    if (CControlUI* menu = m_PaintManager.FindControl("userSetting")) {
        SIZE xy = menu->GetFixedXY();
        menu->SetFixedXY(SIZE{width - kUserMenuRight - menu->GetFixedWidth(), xy.cy});
    }
    // The more-options menu hangs at an item that has just moved; it opens again at its place.
    if (CControlUI* menu = m_PaintManager.FindControl("moreOptions"); menu && menu->IsVisible()) {
        menu->SetVisible(false);
        m_bMoreMenuPending = false;
    }

    if (!m_detailsWindow || !IsWindow(m_detailsWindow)) return;
    int detailsWidth = width, detailsHeight = std::max(0, height - kCaptionHeight - kFooterHeight);
    MoveWindow(m_detailsWindow, 0, kCaptionHeight, detailsWidth, detailsHeight);
    // What the details window lays over itself follows it: the book list pane and, over
    // everything, the chapter window.
    for (HWND child : ListWindowsByShowOrder()) {
        if (GetParent(child) != m_detailsWindow || !(GetWindowStyle(child) & WS_CHILD)) continue;
        const std::string cls = vell::GetWindowClassName(child);
        if (cls == CBookListWnd::kClassName)
            MoveWindow(child, kBookListLeft, kBookListTop, std::max(0, detailsWidth - 2 * kBookListLeft),
                       std::max(0, detailsHeight - kBookListTop - kBookListBottom));
        else if (cls == ContentListWnd::kClassName)
            MoveWindow(child, 0, 0, detailsWidth, detailsHeight);
    }
}

void MainFrame::RememberWindowSize() {
    const Settings& settings = CurrentSettings();
    if (m_restoredSize.cx <= 0 || m_restoredSize.cy <= 0) return;
    if (m_restoredSize.cx == settings.mainWindowWidth && m_restoredSize.cy == settings.mainWindowHeight) return;
    if (m_restoredSize.cx == m_openedSize.cx && m_restoredSize.cy == m_openedSize.cy) return;
    auto path = settings.sourceFile.empty() ? DefaultSettingsPath() : settings.sourceFile;
    std::string error;
    if (!SaveSetting(path, "main_window_size", FormatWindowSize(m_restoredSize.cx, m_restoredSize.cy), &error))
        std::cerr << "vellstream: the window size is not kept: " << error << "\n";
}

}  // namespace vell
