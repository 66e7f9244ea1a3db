#include "CMsgBox.h"

#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/UIDefs.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {

// The buttons of each box type, as they are placed in the button bar.
const char* const kConfirmAt122 =
    "name=\"confirm\" text=\"确定\" textcolor=\"#FFFFFFFF\" font=\"0\" float=\"true\" pos=\"122,2,191,25\" "
    "normalimage=\"msgBoxWnd\\btnNormal.png\" hotimage=\"msgBoxWnd\\btnHot.png\" "
    "pushedimage=\"msgBoxWnd\\btnPush.png\" ";
const char* const kConfirmAt76 =
    "name=\"confirm\" text=\"确定\" textcolor=\"#FFFFFFFF\" font=\"0\" float=\"true\" pos=\"76,2,145,25\" "
    "normalimage=\"msgBoxWnd\\btnNormal.png\" hotimage=\"msgBoxWnd\\btnHot.png\" "
    "pushedimage=\"msgBoxWnd\\btnPush.png\" ";
const char* const kCancelAt168 =
    "name=\"cancel\" text=\"取消\" textcolor=\"#FFFFFFFF\" font=\"0\" float=\"true\" pos=\"168,2,237,25\" "
    "normalimage=\"msgBoxWnd\\btnNormal.png\" hotimage=\"msgBoxWnd\\btnHot.png\" "
    "pushedimage=\"msgBoxWnd\\btnPush.png\" ";
const char* const kYesAt76 =
    "name=\"yes\" text=\"是\" textcolor=\"#FFFFFFFF\" font=\"0\" float=\"true\" pos=\"76,2,145,25\" "
    "normalimage=\"msgBoxWnd\\btnNormal.png\" hotimage=\"msgBoxWnd\\btnHot.png\" "
    "pushedimage=\"msgBoxWnd\\btnPush.png\" ";
const char* const kNoAt168 =
    "name=\"no\" text=\"否\" textcolor=\"#FFFFFFFF\" font=\"0\" float=\"true\" pos=\"168,2,237,25\" "
    "normalimage=\"msgBoxWnd\\btnNormal.png\" hotimage=\"msgBoxWnd\\btnHot.png\" "
    "pushedimage=\"msgBoxWnd\\btnPush.png\" ";

}  // namespace

CMsgBox::CMsgBox(std::string text, std::string caption, int type, int* result)
    : m_sText(std::move(text)), m_sCaption(std::move(caption)), m_nType(type), m_pResult(result) {}

std::string CMsgBox::GetWindowClassName() const { return "VellMsgBox"; }
std::string CMsgBox::GetSkinFile() { return "msg_box_wnd.xml"; }

void CMsgBox::InitWindow() {
    // Also a box without an owner (one asked for at start-up, or by a task) is a dialog.
    SetWindowDialog(m_hWnd, true);
    if (CControlUI* msg = m_PaintManager.FindControl("msg")) msg->SetText(m_sText);
    if (CControlUI* caption = m_PaintManager.FindControl("caption")) caption->SetText(m_sCaption);

    std::vector<const char*> buttons;
    switch (m_nType) {
    case MSGBOX_TYPE_OK: buttons = {kConfirmAt122}; break;
    case MSGBOX_TYPE_OKCANCEL: buttons = {kConfirmAt76, kCancelAt168}; break;
    case MSGBOX_TYPE_YESNO: buttons = {kYesAt76, kNoAt168}; break;
    default:
        // A caller's mistake: say so, then show the box without buttons (Escape closes it).
        ShowMessageBox("自定义窗口的传入的类型参数有误！", "代码错误", MSGBOX_TYPE_OK, nullptr);
        return;
    }
    auto* bar = m_PaintManager.FindControlAs<CContainerUI>("btnBar");
    for (const char* attributes : buttons) {
        auto* button = new CButtonUI;
        button->ApplyAttributeList(attributes);
        if (!bar || !bar->Add(button)) delete button;
    }
}

LRESULT CMsgBox::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // A double click on the caption band must not maximise the box.
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
    // The window manager's close answers the box as Escape does; it does not end the program.
    if (uMsg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        HandleDefaultKey(VK_ESCAPE);
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CMsgBox::Notify(TNotifyUI& msg) {
    if (msg.sType != "click" || !msg.pSender) return;
    const std::string name = msg.pSender->GetName();
    int result;
    if (name == "confirm") result = MSGBOX_OK;
    else if (name == "cancel") result = MSGBOX_CANCEL;
    else if (name == "yes") result = MSGBOX_YES;
    else if (name == "no") result = MSGBOX_NO;
    else return;
    if (m_pResult) *m_pResult = result;
    Close(1);
}

void CMsgBox::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

MsgBoxResult ShowMessageBox(const std::string& text, const std::string& caption, int type, HWND parent) {
    int result = MSGBOX_CANCEL;
    auto* box = new CMsgBox(text, caption, type, &result);
    // Titled by its caption, as the taskbar and the window manager's lists show it. The modal
    // loop shows it: the window manager first sees it as the modal dialog it is, where it goes.
    if (!box->Create(parent, caption, WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT)) {
        delete box;  // no window, so no last message will delete it
        return MSGBOX_CANCEL;
    }
    HWND hwnd = *box;
    box->CenterWindow();
    box->ShowModal();
    // A quit request ends the modal loop with the box still open; it must not outlive `result`.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    return static_cast<MsgBoxResult>(result);
}

}  // namespace vell
