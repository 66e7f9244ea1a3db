#include "Accountset.h"

#include "app/CMsgBox.h"
#include "app/CProgressWnd.h"
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/MessageQueue.h"
#include "platform/UrlOpener.h"
#include "service/CThreadCheckAccount.h"
#include "toolkit/CControlUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {

// Messages this window posts to itself. Loading and storing wait in modal loops, so they start
// once the click that asked for them has been dealt with: the window may be gone when the loop
// ends (the main window closes it at log-out), and the control that was clicked with it (an
// option still changes its state after its click's notification). A failed store is reported
// once the progress window is gone.
constexpr UINT WM_ACCOUNT_LOAD_OWN = WM_USER + 0x300;
constexpr UINT WM_ACCOUNT_SAVE = WM_USER + 0x301;
constexpr UINT WM_ACCOUNT_STORE_FAILED = WM_USER + 0x302;

constexpr const char* kLoadingText = "正在获取数据，请稍后...";
constexpr const char* kStoringText = "正在提交数据，请稍后...";

bool SameValues(const MerchantValues& a, const MerchantValues& b) {
    return a.partner == b.partner && a.seller == b.seller && a.privateKey == b.privateKey && a.publicKey == b.publicKey;
}

void Wipe(std::string& s) {
    s.assign(s.size(), '\0');
    s.clear();
}

void Wipe(MerchantValues& values) {
    Wipe(values.privateKey);
    values = MerchantValues{};
}

// The progress window, telling its handle as soon as it has one. The window is closed by its
// handle: a window it belongs to takes it along when it goes, and a handle, unlike the object,
// can be asked whether it is still there.
class WaitWindow : public CProgressWnd {
public:
    explicit WaitWindow(HWND* handle) : m_pHandle(handle) {}

protected:
    void InitWindow() override {
        CProgressWnd::InitWindow();
        *m_pHandle = m_hWnd;
    }

private:
    HWND* m_pHandle;
};

void CloseWaitWindow(HWND& handle) {
    if (handle && IsWindow(handle)) vell::PostMessage(handle, WM_CLOSE, 0, 0);
    handle = nullptr;
}

}  // namespace

Accountset::Accountset(HWND mainWindow, std::string userId, UrlOpener openUrl)
    : m_hMain(mainWindow),
      m_openUrl(openUrl ? std::move(openUrl) : UrlOpener([](const std::string& url) { return OpenUrl(url); })),
      m_sUserId(std::move(userId)) {}

Accountset::~Accountset() {
    // A request still on its way ends with the window; its reply has nobody to go to.
    delete m_pTask;
    Wipe(m_stored);
    Wipe(m_sending);
    Wipe(m_shown);
}

std::string Accountset::GetWindowClassName() const { return kClassName; }
std::string Accountset::GetSkinFile() { return "accountset.xml"; }

void Accountset::OnFinalMessage(HWND hWnd) {
    *m_alive = false;
    // A modal wait for this window's request must not outlive it.
    CloseWaitWindow(m_hProgress);
    WindowImplBase::OnFinalMessage(hWnd);
    vell::PostMessage(m_hMain, WM_CHILD_CLOSED, reinterpret_cast<WPARAM>(hWnd), 0);
    delete this;
}

void Accountset::InitWindow() {
    // Titled for the publisher; scripts and tests find it by its class name.
    SetWindowText(m_hWnd, "商户账户设置");
    // The window shows once the stored settings are in; meanwhile a small progress window
    // waits over the main window.
    Exchange("get", -1, MerchantValues{}, kLoadingText, m_hMain, 50, 50);
}

std::string Accountset::MissingValueMessage(const MerchantValues& values) {
    if (values.partner.empty()) return "未填写合作商户ID";
    if (values.seller.empty()) return "未填写账户ID";
    if (values.privateKey.empty()) return "未填写商户私钥";
    if (values.publicKey.empty()) return "未填写支付宝公钥";
    return "";
}

std::string Accountset::Text(const char* name) const {
    CControlUI* control = m_PaintManager.FindControl(name);
    return control ? control->GetText() : std::string();
}

namespace {

// The edit that holds each value.
constexpr std::pair<const char*, std::string MerchantValues::*> kFields[] = {
    {"partner", &MerchantValues::partner},
    {"seller", &MerchantValues::seller},
    {"rsa_private", &MerchantValues::privateKey},
    {"rsa_alipay_public", &MerchantValues::publicKey},
};

}  // namespace

MerchantValues Accountset::EditValues() const {
    // An edit that still shows what it was given stands for the stored value itself, even where
    // it could not show it exactly (other line breaks, more than the field takes): what the
    // publisher did not edit goes back exactly as the service has it.
    MerchantValues values;
    for (const auto& [name, field] : kFields) {
        std::string text = Text(name);
        values.*field = text == m_shown.*field ? m_stored.*field : text;
        Wipe(text);
    }
    return values;
}

void Accountset::ShowStoredValues() {
    Wipe(m_shown);
    for (const auto& [name, field] : kFields) {
        CControlUI* edit = m_PaintManager.FindControl(name);
        if (!edit) continue;
        edit->SetText(m_stored.*field);
        m_shown.*field = edit->GetText();
    }
}

void Accountset::UpdateSaveButton() {
    CControlUI* save = m_PaintManager.FindControl("savebtn");
    if (!save) return;
    // Something to store: another mode than the service has, or other values. Without a known
    // mode there is nothing that could be stored.
    const bool differs = m_nChosenMode != m_nSavedMode || !SameValues(EditValues(), m_stored);
    save->SetEnabled(m_nChosenMode != kUnknownMode && differs);
}

void Accountset::SelectOption(const char* name) {
    if (auto* option = m_PaintManager.FindControlAs<COptionUI>(name)) option->Selected(true);
}

void Accountset::Notify(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    if (!sender) return;
    const std::string name = sender->GetName();
    if (msg.sType == "click") {
        if (name == "savebtn") {
            // A quick second click asks for the same store, not for another one.
            if (!m_bSavePending) vell::PostMessage(m_hWnd, WM_ACCOUNT_SAVE, 0, 0);
            m_bSavePending = true;
        } else if (name == "cancelbtn") {
            Close();
        } else if (name == "agentaccount" || name == "ownaccount") {
            auto* option = As<COptionUI>(sender);
            OnOptionClick(name == "agentaccount" ? kAgentAccount : kOwnAccount, option && option->IsSelected());
        } else if (name == "help") {
            m_openUrl(CurrentSettings().merchantHelpUrl);
        }
    } else if (msg.sType == "selectchanged") {
        OnSelectChanged(sender);
    } else if (msg.sType == "textchanged" || msg.sType == "killfocus") {
        if (name == "partner" || name == "seller" || name == "rsa_private" || name == "rsa_alipay_public")
            UpdateSaveButton();
    }
}

void Accountset::OnOptionClick(int mode, bool wasSelected) {
    m_nChosenMode = mode;
    UpdateSaveButton();
    // Clicking the option already chosen must not load the stored values over what was typed.
    if (mode == kOwnAccount && !wasSelected && m_nChosenMode != m_nSavedMode)
        vell::PostMessage(m_hWnd, WM_ACCOUNT_LOAD_OWN, 0, 0);
}

void Accountset::OnSelectChanged(CControlUI* option) {
    auto* opt = As<COptionUI>(option);
    if (!opt || !opt->IsSelected()) return;
    auto* pages = m_PaintManager.FindControlAs<CTabLayoutUI>("switch");
    if (!pages) return;
    if (option->GetName() == "agentaccount") pages->SelectItem(0);
    else if (option->GetName() == "ownaccount") pages->SelectItem(1);
}

void Accountset::LoadOwnAccount() {
    // The choice may have changed back while the message waited.
    if (m_nChosenMode != kOwnAccount || m_nChosenMode == m_nSavedMode || m_pTask) return;
    Exchange("get", kOwnAccount, MerchantValues{}, kLoadingText, m_hWnd, 180, 120);
}

void Accountset::Save() {
    if (m_pTask) return;
    MerchantValues values = EditValues();
    if (m_nChosenMode == kOwnAccount) {
        const std::string missing = MissingValueMessage(values);
        if (!missing.empty()) {
            ShowMessageBox(missing, "警告", MSGBOX_TYPE_OK, m_hWnd);
            return;
        }
    }
    if (m_nChosenMode == kUnknownMode) return;
    // The edits count as much as the mode: changed values are stored under an unchanged mode.
    if (m_nChosenMode == m_nSavedMode && SameValues(values, m_stored)) return;
    Wipe(m_sending);
    m_sending = values;
    m_nSendingMode = m_nChosenMode;
    Wipe(values);
    Exchange("update", m_nSendingMode, m_sending, kStoringText, m_hWnd, 180, 120);
}

void Accountset::Exchange(const std::string& method, int agentFlag, const MerchantValues& values,
                          const std::string& text, HWND progressOwner, int width, int height) {
    if (m_pTask) return;  // one request at a time
    auto* task = new CThreadCheckAccount(method, m_hWnd, m_sUserId, agentFlag, values);
    if (task->Start() != 0) {
        delete task;
        if (method == "update") vell::PostMessage(m_hWnd, WM_ACCOUNT_STORE_FAILED, 0, 0);
        return;
    }
    m_pTask = task;
    std::shared_ptr<bool> alive = m_alive;
    // The reply closes the progress window; then, or when it was closed otherwise, this returns.
    ShowProgress(new WaitWindow(&m_hProgress), progressOwner, progressOwner, text, width, height);
    if (!*alive) return;
    m_hProgress = nullptr;
}

void Accountset::OnReply(CThreadCheckAccount* task) {
    CloseWaitWindow(m_hProgress);
    if (!task) return;
    if (task != m_pTask) {
        delete task;
        return;
    }
    m_pTask = nullptr;
    const std::vector<std::string>& reply = task->values();
    auto at = [&reply](std::size_t i) { return i < reply.size() ? reply[i] : std::string(); };
    const bool update = task->method() == "update";
    if (at(0) != "1") {
        delete task;
        // A store that did not arrive is said so; the values stay in the edits for another try.
        if (update) vell::PostMessage(m_hWnd, WM_ACCOUNT_STORE_FAILED, 0, 0);
        return;
    }
    if (update) {
        // What the service took is now the stored state.
        Wipe(m_stored);
        m_stored = m_sending;
        m_nSavedMode = m_nSendingMode;
        Wipe(m_sending);
    } else if (at(2) != "1") {
        Wipe(m_stored);
        m_stored = MerchantValues{at(4), at(5), at(6), at(7)};
    }
    if (m_bFirstReply) {
        const int mode = at(3) == "1" ? kAgentAccount : kOwnAccount;
        SelectOption(mode == kAgentAccount ? "agentaccount" : "ownaccount");
        m_nChosenMode = m_nSavedMode = mode;
        m_bFirstReply = false;
    }
    ShowStoredValues();
    delete task;
    UpdateSaveButton();
}

LRESULT Accountset::HandleKeyDown(WPARAM key, bool& handled) {
    handled = false;
    // Shift+Tab keeps going backwards the default way.
    if (key != VK_TAB || IsKeyDown(VK_SHIFT)) return 0;
    CControlUI* focus = m_PaintManager.GetFocus();
    const std::string name = focus ? focus->GetName() : std::string();
    const char* next = name == "partner"       ? "seller"
                       : name == "seller"      ? "rsa_private"
                       : name == "rsa_private" ? "rsa_alipay_public"
                                               : nullptr;
    if (!next) return 0;
    if (CControlUI* target = m_PaintManager.FindControl(next)) target->SetFocus();
    handled = true;
    return 0;
}

LRESULT Accountset::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg == WM_KEYDOWN) {
        LRESULT result = HandleKeyDown(wParam, bHandled);
        if (bHandled) return result;
    }
    return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

LRESULT Accountset::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_ACCOUNT_DONE: OnReply(reinterpret_cast<CThreadCheckAccount*>(lParam)); return 0;
    case WM_ACCOUNT_LOAD_OWN: LoadOwnAccount(); return 0;
    case WM_ACCOUNT_SAVE:
        m_bSavePending = false;
        Save();
        return 0;
    case WM_ACCOUNT_STORE_FAILED:
        // Save stays available for another try; nothing of this window is touched after
        // the box, which may outlive it.
        if (CControlUI* save = m_PaintManager.FindControl("savebtn")) save->SetEnabled(true);
        ShowMessageBox("保存失败，请检查网络连接后重试！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        return 0;
    default: break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace vell
