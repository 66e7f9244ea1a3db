#include "CRegisterWnd.h"


#include "RegistrationInput.h"
#include "app/CMsgBox.h"
#include "SignInForm.h"
#include "app/CProgressWnd.h"
#include "app/MessageNumbers.h"
#include "platform/MessageQueue.h"
#include "service/CThreadRegister.h"
#include "service/ServiceMessages.h"
#include "store/LocalDatabase.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"

namespace vell {

CRegisterWnd::CRegisterWnd(int* result, SignInSink* sink) : m_pResult(result), m_pSink(sink) {
    OpenLocalDatabase(&m_db);
}

CRegisterWnd::~CRegisterWnd() { CloseLocalDatabase(m_db); }

std::string CRegisterWnd::GetWindowClassName() const { return kClassName; }
std::string CRegisterWnd::GetSkinFile() { return "register_wnd.xml"; }

void CRegisterWnd::InitWindow() {
    m_pCloseBtn = m_PaintManager.FindControl("closebtn");
    vell::SetTimer(m_hWnd, kCarouselTimer, IntroCarousel::kTickMs);
}

void CRegisterWnd::OnFinalMessage(HWND hWnd) {
    vell::KillTimer(hWnd, kCarouselTimer);
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

LRESULT CRegisterWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (HandleSignInFormMessage(m_PaintManager, uMsg, wParam, lParam, m_pResult, [this] { Submit(); },
                                [this] { Close(1); }))
        return 0;
    if (uMsg == WM_TIMER && wParam == kCarouselTimer) CarouselTick();
    if (uMsg == WM_REGISTER_DONE) {
        OnRegisterDone(reinterpret_cast<CThreadRegister*>(lParam));
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CRegisterWnd::Notify(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    const std::string name = sender ? sender->GetName() : std::string();
    if (msg.sType == "click") {
        if (sender && sender == m_pCloseBtn) {
            if (m_pResult) *m_pResult = kSignInQuit;
            Close(1);
        } else if (name == "indicator1") {
            SelectPage(0);
        } else if (name == "indicator2") {
            SelectPage(1);
        } else if (name == "indicator3") {
            SelectPage(2);
        } else if (name == "leftImg") {
            SelectPage(m_carousel.page() <= 0 ? IntroCarousel::kPages - 1 : m_carousel.page() - 1);
        } else if (name == "rightImg") {
            SelectPage(m_carousel.page() >= IntroCarousel::kPages - 1 ? 0 : m_carousel.page() + 1);
        } else if (name == "login") {
            if (m_pResult) *m_pResult = kSignInShowLogin;
            Close(1);
        } else if (name == "registerBtn") {
            Submit();
        }
    } else if (msg.sType == "return") {
        Submit();
    } else if (msg.sType == "killfocus") {
        OnKillFocus(sender);
    } else if (msg.sType == "setfocus" && sender) {
        // The hint would lie under what is typed.
        const std::string name = sender->GetName();
        if (name == "email" || name == "password" || name == "confirmPsw") sender->SetBkImage("");
    }
}

void CRegisterWnd::OnKillFocus(CControlUI* control) {
    if (!control) return;
    struct Hint {
        const char* edit;
        const char* image;
    };
    static const Hint hints[] = {
        {"email", "file='registerWnd/email.png' dest='3,1,185,29'"},
        {"password", "file='registerWnd/createPsw.png' dest='3,1,159,29'"},
        {"confirmPsw", "file='registerWnd/confirmPsw.png' dest='3,1,91,29'"},
    };
    for (const Hint& hint : hints)
        if (control->GetName() == hint.edit) control->SetBkImage(control->GetText().empty() ? hint.image : "");
}

void CRegisterWnd::Submit() {
    if (m_pProgress) return;  // a registration is already running
    auto text = [this](const char* name) {
        CControlUI* control = m_PaintManager.FindControl(name);
        return control ? control->GetText() : std::string();
    };
    const std::string account = text("email"), password = text("password"), confirmation = text("confirmPsw");
    std::string error = RegistrationInputError(account, password, confirmation);
    if (!error.empty()) {
        ShowAlert(error);
        return;
    }
    m_pProgress = new CProgressWnd;
    if (!RunTaskWithProgress(new CThreadRegister(account, password, m_hWnd), m_pProgress, m_hWnd, m_hWnd,
                             "正在注册，请稍后...", 230, 160)) {
        m_pProgress = nullptr;
        ShowAlert(ServiceMessages::Registration("-100"));
    }
}

void CRegisterWnd::OnRegisterDone(CThreadRegister* task) {
    if (m_pProgress) {
        m_pProgress->Close();
        m_pProgress = nullptr;
    }
    if (!task) return;
    NetTransport* transport = task->transport();
    const std::string status = transport ? transport->signInStatus : "-100";
    auto text = [this](const char* name) {
        CControlUI* control = m_PaintManager.FindControl(name);
        return control ? control->GetText() : std::string();
    };
    if (status == "0") {
        const std::string account = text("email");
        if (m_pSink) m_pSink->SetSignedInUser(account, transport->userId);
        // Registration does not ask to remember the password, so none is stored. The store
        // reports a failed bind itself.
        AddUser(m_db, account, "", "0", "0", "0");
        CloseLocalDatabase(m_db);
        m_db = nullptr;
        if (m_pResult) *m_pResult = kSignInDone;
        delete task;
        Close(1);
        return;
    }
    // The client's own outcomes have texts of their own; a service's code is shown as such.
    const std::string message = ServiceMessages::Registration(
        status, transport ? transport->clientOutcome : NetTransport::ClientOutcome::None);
    delete task;
    if (status == "-1") {
        if (ShowMessageBox(message, "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) ==
            MSGBOX_YES) {
            if (m_pResult) *m_pResult = kSignInShowLogin;
            Close(1);
        }
        return;
    }
    ShowAlert(message);
}

void CRegisterWnd::ShowAlert(const std::string& text) {
    if (CControlUI* alert = m_PaintManager.FindControl("alert")) {
        alert->SetText(text);
        alert->SetVisible(true);
    }
}

void CRegisterWnd::SelectPage(int page) {
    if (m_carousel.Select(page)) ShowIndicators();
}

void CRegisterWnd::ShowIndicators() {
    auto* indicators = m_PaintManager.FindControlAs<CContainerUI>("layoutImg");
    if (!indicators) return;
    for (int i = 0; i < IntroCarousel::kPages; ++i) {
        if (auto* button = As<CButtonUI>(indicators->GetItemAt(i)))
            button->SetNormalImage(i == m_carousel.page() ? "registerWnd/indicatorPush.png"
                                                          : "registerWnd/indicatorNormal.png");
    }
}

void CRegisterWnd::CarouselTick() {
    bool pageChanged = false;
    bool moved = m_carousel.Tick(&pageChanged);
    if (pageChanged) ShowIndicators();
    if (moved)
        if (CControlUI* picture = m_PaintManager.FindControl("introImg")) picture->SetBkImage(m_carousel.ImageDescription());
}

}  // namespace vell
