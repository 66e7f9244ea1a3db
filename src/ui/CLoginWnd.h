#pragma once
// The modal sign-in dialog: remembered accounts with their drop-down list, remembered
// passwords, automatic sign-in, and the sign-in request behind the progress window. It tells
// its creator through the result variable whether the publisher signed in, wants to register
// or wants to quit.
#include <string>
#include <vector>

#include "SignInForm.h"
#include "store/LocalDatabase.h"

namespace vell {

class CEditUI;
class COptionUI;

class CLoginWnd : public SignInForm {
public:
    // `result` and `sink` must outlive the window. The local database is opened here.
    CLoginWnd(int* result, SignInSink* sink);

    void Notify(TNotifyUI& msg) override;
    // Starts a sign-in with the texts of the two edits.
    void Submit() override;

    static constexpr const char* kClassName = "LoginWnd";

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    void OnFinalMessage(HWND hWnd) override;
    std::string Account() const override;
    void OnSucceeded(const std::string& account) override;
    std::string RefusalText(const std::string& status, NetTransport::ClientOutcome own) const override;
    void ShowRefusal(const std::string& status, const std::string& text) override;

private:
    void RecordSignIn(const std::string& name, const std::string& password);
    void ShowErrorBar(const std::string& text);
    void ToggleUserList();
    void SelectUser(CControlUI* nameButton);
    void DeleteUser(CControlUI* deleteButton);
    void OnRememberClicked();
    void OnAutoLoginClicked();
    void OnSetFocus(CControlUI* control);
    void OnKillFocus(CControlUI* control);
    void ShowNameHint(bool show);
    void ShowPasswordHint(bool show);
    void FillRememberedPassword(const std::string& name);
    void SetEditText(CEditUI* edit, const std::string& text, bool isName);
    bool IsSelected(const char* option) const;
    void SetSelected(const char* option, bool selected);

    std::vector<StoredUser> m_users;  // as the store held them when the window opened
    bool m_bListFocusLost = false;
    CEditUI* m_pUserName = nullptr;
    CEditUI* m_pPassword = nullptr;
};

}  // namespace vell
