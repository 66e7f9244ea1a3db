#include "PictureWnd.h"

#include "app/CMsgBox.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/Image.h"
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
    auto image = Image::Load(file);
    if (!image) {
        ShowMessageBox("加载失败，格式错误或者图片可能损坏！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    if (image->Width() != kPictureSize || image->Height() != kPictureSize) {
        ShowMessageBox("图片大小必须为72×72像素！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    auto tmp = DataFolder("tmp");
    std::string guid = MakeBracedGuid();
    if (tmp.empty() || guid.empty()) return;
    auto copy = tmp / (guid + ".png");
    if (!image->Save(copy)) return;
    m_sPicturePath = copy.string();
    if (CControlUI* cover = m_PaintManager.FindControl("coverImg")) {
        cover->ApplyAttributeList("pos=\"12, 12, 84, 84\" float=\"true\"");
        cover->SetBkImage(m_sPicturePath);
        cover->SetName("coverImg");
    }
}

}  // namespace vell
