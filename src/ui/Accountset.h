#pragma once
// The merchant account window: the publisher sells either through the platform's agent account
// or through an own Alipay merchant account whose four values are edited here. The settings
// live at the service; the window reads them when it opens and when the own account is chosen,
// and stores them on "保存", each time through CThreadCheckAccount behind a modal progress
// window. Opened by the main window, not modally; it tells the main window when it is gone.
#include <functional>
#include <memory>
#include <string>

#include "app/WindowImplBase.h"
#include "service/MerchantRequest.h"

namespace vell {

class CThreadCheckAccount;

class Accountset : public WindowImplBase {
public:
    static constexpr const char* kClassName = "AccountsetWnd";
    // Modes as the service knows them.
    static constexpr int kOwnAccount = 0;
    static constexpr int kAgentAccount = 1;
    static constexpr int kUnknownMode = -1;

    // Opens the help document; true when it could be handed on.
    using UrlOpener = std::function<bool(const std::string&)>;

    // `mainWindow` gets WM_CHILD_CLOSED (wParam this window's handle) when the window is gone;
    // it may be null. `openUrl` opens the help document; without one, the desktop's browser does.
    Accountset(HWND mainWindow, std::string userId, UrlOpener openUrl = {});
    ~Accountset() override;

    void Notify(TNotifyUI& msg) override;
    // The main window's key filter hands every key here while this window is open: Tab moves
    // from the partner ID to the seller to the private key to the public key. Other keys, Tab
    // elsewhere and Shift+Tab are left to the default handling (handled stays false).
    LRESULT HandleKeyDown(WPARAM key, bool& handled);
    // Keys typed in this window itself take the same way first.
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // The first own-account value that is missing, as the warning that names it; empty when
    // all four are there.
    static std::string MissingValueMessage(const MerchantValues& values);

    int ChosenMode() const { return m_nChosenMode; }
    int SavedMode() const { return m_nSavedMode; }
    // Whether a request is on its way.
    bool Busy() const { return m_pTask != nullptr; }

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void OnOptionClick(int mode, bool wasSelected);
    void OnSelectChanged(CControlUI* option);
    void LoadOwnAccount();
    void Save();
    // Starts the exchange and waits behind a progress window; the window may be gone when this
    // returns, so callers do nothing after it.
    void Exchange(const std::string& method, int agentFlag, const MerchantValues& values, const std::string& text,
                  HWND progressOwner, int width, int height);
    void OnReply(CThreadCheckAccount* task);
    void UpdateSaveButton();
    void SelectOption(const char* name);
    // The values to store: what the edits hold, with the stored value for each edit that still
    // shows what it was given.
    MerchantValues EditValues() const;
    // Puts the stored values into the edits.
    void ShowStoredValues();
    std::string Text(const char* name) const;

    HWND m_hMain;
    UrlOpener m_openUrl;
    std::string m_sUserId;
    int m_nChosenMode = kUnknownMode;
    int m_nSavedMode = kUnknownMode;
    // The values last loaded from or stored at the service.
    MerchantValues m_stored;
    // What the edits showed of them, which differs where an edit cannot show a value exactly.
    MerchantValues m_shown;
    // What the update on its way sends; becomes m_stored when the service took it.
    MerchantValues m_sending;
    int m_nSendingMode = kUnknownMode;
    bool m_bFirstReply = true;
    bool m_bSavePending = false;
    CThreadCheckAccount* m_pTask = nullptr;
    // The progress window of the request on its way, while its modal loop runs.
    HWND m_hProgress = nullptr;
    // Cleared when the window is gone, for code that waited in a modal loop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vell
