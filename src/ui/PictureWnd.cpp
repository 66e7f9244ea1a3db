#include "PictureWnd.h"

#include "app/CMsgBox.h"
#include "book/AppInputChecks.h"
#include "toolkit/CControlUI.h"

namespace vell {

std::string PictureWnd::GetWindowClassName() const { return kClassName; }
std::string PictureWnd::GetSkinFile() { return "picture_wnd.xml"; }

void PictureWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

void PictureWnd::Notify(TNotifyUI&) {}

LRESULT PictureWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_DROPFILES) {
        auto drop = reinterpret_cast<HDROP>(wParam);
        // Only the first file counts; its path is used whole, whatever its length.
        std::string file = DragQueryFileCount(drop) > 0 ? DragQueryFilePath(drop, 0) : std::string();
        DragFinish(drop);
        if (!file.empty()) AcceptPicture(file);
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void PictureWnd::AcceptPicture(const std::string& file) {
    // The same checks as the command line's: a regular file, 72 x 72, copied as a PNG.
    PictureCheck check = AcceptAppPicture(file);
    if (!check.ok) {
        if (!check.message.empty()) ShowMessageBox(check.message, kPictureCaption, MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    m_sPicturePath = check.copy.string();
    if (CControlUI* cover = m_PaintManager.FindControl("coverImg")) {
        cover->ApplyAttributeList("pos=\"12, 12, 84, 84\" float=\"true\"");
        cover->SetBkImage(m_sPicturePath);
        cover->SetName("coverImg");
    }
}

}  // namespace vell
