/*
 * Runs the registration window on top of SignInForm, plus an introduction carousel driven by the
 * timer kCarouselTimer. InitWindow starts the timer, HandleMessage passes each tick to
 * CarouselTick before the base sees the message, and OnFinalMessage stops it. Submit checks the
 * three edits with RegistrationInputError and starts a CThreadRegister. OnSucceeded stores the new
 * account without a password and closes the database. A refusal goes to the alert label or, for
 * status "-1", to a yes/no box that can switch to the sign-in dialog.
 */
#include "CRegisterWnd.h"

#include "RegistrationInput.h"
#include "app/CMsgBox.h"
#include "app/MessageNumbers.h"
#include "platform/MessageQueue.h"
#include "service/CThreadRegister.h"
#include "service/ServiceMessages.h"
#include "store/LocalDatabase.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"

namespace vell {

CRegisterWnd::CRegisterWnd(int* result, SignInSink* sink)
    : SignInForm(result, sink, {"registerBtn", "login", kSignInShowLogin, WM_REGISTER_DONE}) {}

std::string CRegisterWnd::GetWindowClassName() const { return kClassName; }
std::string CRegisterWnd::GetSkinFile() { return "register_wnd.xml"; }

void CRegisterWnd::InitWindow() {
    SignInForm::InitWindow();
    vell::SetTimer(m_hWnd, kCarouselTimer, IntroCarousel::kTickMs);
}

void CRegisterWnd::OnFinalMessage(HWND hWnd) {
    // The timer is killed by handle before the base handler runs and the object deletes itself.
    vell::KillTimer(hWnd, kCarouselTimer);
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

LRESULT CRegisterWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The tick is handled here and the message still goes on to the base, so nothing below loses
    // it.
    if (uMsg == WM_TIMER && wParam == kCarouselTimer) CarouselTick();
    return SignInForm::HandleMessage(uMsg, wParam, lParam);
}

void CRegisterWnd::Notify(TNotifyUI& msg) {
    if (HandleFormNotify(msg)) return;
    CControlUI* sender = msg.pSender;
    const std::string name = sender ? sender->GetName() : std::string();
    if (msg.sType == "click") {
        if (name == "indicator1") {
            SelectPage(0);
        } else if (name == "indicator2") {
            SelectPage(1);
        } else if (name == "indicator3") {
            SelectPage(2);
        } else if (name == "leftImg") {
            // The arrows wrap around: on page 0 the left arrow selects kPages - 1, and on the last
            // page the right arrow selects 0.
            SelectPage(m_carousel.page() <= 0 ? IntroCarousel::kPages - 1 : m_carousel.page() - 1);
        } else if (name == "rightImg") {
            SelectPage(m_carousel.page() >= IntroCarousel::kPages - 1 ? 0 : m_carousel.page() + 1);
        }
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
    // Each edit left empty gets its own hint image back, and one holding text has it cleared. Any
    // other control is untouched.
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

std::string CRegisterWnd::TextOf(const char* name) const {
    // A missing control reads as an empty string.
    CControlUI* control = m_PaintManager.FindControl(name);
    return control ? control->GetText() : std::string();
}

void CRegisterWnd::Submit() {
    if (TaskRunning()) return;
    const std::string account = TextOf("email"), password = TextOf("password"), confirmation = TextOf("confirmPsw");
    std::string error = RegistrationInputError(account, password, confirmation);
    // Any non-empty error text blocks the request and appears in the alert label.
    if (!error.empty()) {
        ShowAlert(error);
        return;
    }
    StartTask(new CThreadRegister(account, password, m_hWnd), "正在注册，请稍后...", 230, 160);
}

std::string CRegisterWnd::Account() const { return TextOf("email"); }

void CRegisterWnd::OnSucceeded(const std::string& account) {
    // Registration does not ask to remember the password, so none is stored. The store reports a
    // failed bind itself.
    AddUser(m_db, account, "", "0", "0", "0");
    // Closed and nulled after the write, so this window does nothing more with the store.
    CloseLocalDatabase(m_db);
    m_db = nullptr;
}

std::string CRegisterWnd::RefusalText(const std::string& status, NetTransport::ClientOutcome own) const {
    return ServiceMessages::Registration(status, own);
}

void CRegisterWnd::ShowRefusal(const std::string& status, const std::string& text) {
    // Status "-1" asks with a yes/no box. Yes finishes with kSignInShowLogin, and no leaves the
    // form open with no alert. Every other status goes to the alert label.
    if (status == "-1") {
        if (ShowMessageBox(text, "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) == MSGBOX_YES) Finish(kSignInShowLogin);
        return;
    }
    ShowAlert(text);
}

void CRegisterWnd::ShowAlert(const std::string& text) {
    // Without an alert control the message is not shown at all.
    if (CControlUI* alert = m_PaintManager.FindControl("alert")) {
        alert->SetText(text);
        alert->SetVisible(true);
    }
}

void CRegisterWnd::SelectPage(int page) {
    // The indicators are redrawn only when Select reports a change.
    if (m_carousel.Select(page)) ShowIndicators();
}

void CRegisterWnd::ShowIndicators() {
    auto* indicators = m_PaintManager.FindControlAs<CContainerUI>("layoutImg");
    if (!indicators) return;
    // Takes the first kPages items of layoutImg as the indicator buttons, and an item that is
    // missing or not a button is skipped. Only the current page gets the pushed image.
    for (int i = 0; i < IntroCarousel::kPages; ++i) {
        if (auto* button = As<CButtonUI>(indicators->GetItemAt(i)))
            button->SetNormalImage(i == m_carousel.page() ? "registerWnd/indicatorPush.png"
                                                          : "registerWnd/indicatorNormal.png");
    }
}

void CRegisterWnd::CarouselTick() {
    bool pageChanged = false;
    // Tick reports two things separately. A page change redraws the indicators, and any movement
    // sets the picture from the carousel's image description.
    bool moved = m_carousel.Tick(&pageChanged);
    if (pageChanged) ShowIndicators();
    if (moved)
        if (CControlUI* picture = m_PaintManager.FindControl("introImg"))
            picture->SetBkImage(m_carousel.ImageDescription());
}

}  // namespace vell
