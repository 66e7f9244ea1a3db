/*
 * Runs the sign-in dialog on top of SignInForm. InitWindow reads the stored users from the local
 * database, fills the edits and may submit at once for automatic sign-in. Notify sends clicks and
 * focus changes to the handlers for the remember and auto-login options, the drop-down user list
 * and the edit hints. Submit checks the two edits and hands a CThreadLogin to StartTask.
 * OnSucceeded records the account in the database, and ShowRefusal puts the refusal text in an
 * error bar. m_users is the snapshot of stored users taken in InitWindow; SelectUser and
 * FillRememberedPassword read it, and nothing here refreshes it when the store changes.
 */
#include "CLoginWnd.h"

#include <optional>

#include "app/MessageNumbers.h"
#include "service/CThreadLogin.h"
#include "service/ServiceMessages.h"
#include "store/LocalDatabase.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTextUI.h"

namespace vell {

namespace {

// Each error bar floats at a fixed position, so every bar lands on the same spot over the form
// whatever the layout around it.
const char kErrorBar[] =
    "float=\"true\" pos=\"1,96,365,118\" textpadding=\"0,4,0,0\" bkcolor=\"#FFFCE4B6\" textcolor=\"#FFA53205\" "
    "align=\"center\" ";
const char kUserRow[] = "height=\"30\" bordersize=\"0\" ";
// Every row's buttons carry the same two names, selectUser and deleteUser, so Notify tells the
// actions apart by name and the handlers find the account from the sender's own text or row.
const char kNameButton[] = "name=\"selectUser\" hotimage=\"userListBk.png\" align=\"left\" textcolor=\"#FF555555\" ";
const char kDeleteButton[] =
    "name=\"deleteUser\" float=\"true\" pos=\"195,7,210,22\" normalimage=\"delUserNormal.png\" "
    "hotimage=\"delUserHot.png\" ";
// Background image descriptions that act as placeholder hints inside an empty edit; ShowNameHint
// and ShowPasswordHint set them or clear them to an empty image.
const char kNameHint[] = "file='LoginWnd/name.png' dest='3,0,203,25'";
const char kPasswordHint[] = "file='LoginWnd/password.png' dest='3,0,203,25'";

// The list buttons show each name after a leading space, and this recovers the stored name from
// that text. A text of only spaces, or an empty one, gives an empty string, and a name that itself
// began with spaces comes back without them.
std::string WithoutLeadingBlanks(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

CLoginWnd::CLoginWnd(int* result, SignInSink* sink)
    : SignInForm(result, sink, {"loginbtn", "register", kSignInShowRegistration, WM_LOGIN_DONE}) {}

std::string CLoginWnd::GetWindowClassName() const { return kClassName; }
std::string CLoginWnd::GetSkinFile() { return "Login_wnd.xml"; }

// The window owns itself. It is deleted right after the base handler runs, so nothing may touch
// the object once this returns.
void CLoginWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

void CLoginWnd::InitWindow() {
    // The edits are looked up before any stored user is applied because SetEditText writes into
    // them; if either is missing, SetEditText does nothing for it.
    SignInForm::InitWindow();
    m_pUserName = m_PaintManager.FindControlAs<CEditUI>("username");
    m_pPassword = m_PaintManager.FindControlAs<CEditUI>("password");

    std::vector<DatabaseRow> rows;
    ListUsers(m_db, rows);
    // An account that asked for automatic sign-in but has no password left (it was forgotten
    // with "记住密码") is shown instead, with its options as stored, until a sign-in stores one.
    std::optional<std::size_t> waiting;
    // Rows that ReadStoredUser rejects are skipped and get no place in m_users. Example: rows A
    // (recent, remembered) and B (auto-login, no password). A fills both edits and checks the
    // remember option, B becomes the waiting account, and after the loop the edits show B with an
    // empty password and auto-login checked.
    for (const DatabaseRow& row : rows) {
        std::optional<StoredUser> user = ReadStoredUser(row);
        if (!user) continue;
        // Only the first auto-login account is acted on. Once one is waiting, later auto-login
        // accounts fail both checks and are simply listed.
        if (user->autoLogin && !waiting) {
            if (!user->password.empty()) {
                // Filled in and signed in; should it fail, nothing is selected.
                SetEditText(m_pUserName, user->name, true);
                SetEditText(m_pPassword, user->password, false);
                // Submitting returns at once, so m_users then holds only the users read before
                // this one.
                Submit();
                return;
            }
            m_users.push_back(*user);
            waiting = m_users.size() - 1;
            continue;
        }
        // A recent account fills the edits only while no account is waiting. A waiting account
        // found later still overrides these edits after the loop.
        if (user->recentLogin && !waiting) {
            SetEditText(m_pUserName, user->name, true);
            if (user->remember) {
                SetEditText(m_pPassword, user->password, false);
                SetSelected("rememberpassword", true);
            }
        }
        m_users.push_back(*user);
    }
    if (waiting) {
        const StoredUser user = m_users[*waiting];
        SetEditText(m_pUserName, user.name, true);
        SetEditText(m_pPassword, "", false);
        SetSelected("rememberpassword", user.remember);
        SetSelected("autologin", true);
    }
}

void CLoginWnd::Notify(TNotifyUI& msg) {
    // The shared form looks first, and a true result means it consumed the message.
    if (HandleFormNotify(msg)) return;
    CControlUI* sender = msg.pSender;
    const std::string name = sender ? sender->GetName() : std::string();
    if (msg.sType == "click") {
        if (name == "rememberpassword") {
            OnRememberClicked();
        } else if (name == "autologin") {
            OnAutoLoginClicked();
        } else if (name == "listBtn") {
            ToggleUserList();
        } else if (name == "selectUser") {
            // Picking or deleting from the list closes it and clears the pending focus flag, so a
            // stale flag cannot later decide the list's visibility in OnSetFocus.
            if (CControlUI* list = m_PaintManager.FindControl("listLayout")) list->SetVisible(false);
            m_bListFocusLost = false;
            SelectUser(sender);
        } else if (name == "deleteUser") {
            if (CControlUI* list = m_PaintManager.FindControl("listLayout")) list->SetVisible(false);
            m_bListFocusLost = false;
            DeleteUser(sender);
        }
        // "forgetpsw" has no action.
    } else if (msg.sType == "setfocus") {
        OnSetFocus(sender);
    } else if (msg.sType == "killfocus") {
        OnKillFocus(sender);
    }
}

void CLoginWnd::Submit() {
    // Ignored while a request is running, so repeated clicks or Enter start only one. The name is
    // checked before the password. Either check failing adds an error bar and starts no task.
    if (TaskRunning()) return;
    const std::string name = m_pUserName ? m_pUserName->GetText() : std::string();
    const std::string password = m_pPassword ? m_pPassword->GetText() : std::string();
    if (name.empty()) {
        ShowErrorBar("请输入账号");
        return;
    }
    if (password.empty()) {
        ShowErrorBar("请输入密码");
        return;
    }
    StartTask(new CThreadLogin(name, password, m_hWnd), "正在登陆，请稍后...", 180, 120);
}

std::string CLoginWnd::Account() const { return m_pUserName ? m_pUserName->GetText() : std::string(); }

void CLoginWnd::OnSucceeded(const std::string& account) {
    // The password is read from the edit again at success time rather than kept from Submit.
    RecordSignIn(account, m_pPassword ? m_pPassword->GetText() : std::string());
}

std::string CLoginWnd::RefusalText(const std::string& status, NetTransport::ClientOutcome own) const {
    return ServiceMessages::SignIn(status, own);
}

void CLoginWnd::ShowRefusal(const std::string&, const std::string& text) { ShowErrorBar(text); }

// A new account is stored with its password only when remember is checked. For an account already
// stored, the remember and auto-login flags are not written here, because the option clicks write
// them straight to the store. The recent mark is updated last in both cases.
void CLoginWnd::RecordSignIn(const std::string& name, const std::string& password) {
    const bool remember = IsSelected("rememberpassword");
    std::vector<DatabaseRow> found;
    FindUser(m_db, name, found);
    if (found.empty()) {
        // The password is kept only when the publisher asked for it. The store reports a failed
        // bind itself.
        AddUser(m_db, name, remember ? password : std::string(), remember ? "1" : "0",
                IsSelected("autologin") ? "1" : "0", "1");
    } else {
        // A remembered password follows the one that just worked, so automatic sign-in keeps
        // working after the password was changed.
        for (const DatabaseRow& row : found) {
            // Each stored row for the name that is remembered and holds a different password
            // triggers an update by name. Example: the stored password is "old", the sign-in used
            // "new", and remember is set, so the store gets "new". A row that fails to read is
            // skipped.
            std::optional<StoredUser> user = ReadStoredUser(row);
            if (user && user->remember && user->password != password) SetUserPassword(m_db, name, password);
        }
    }
    // The signed-in name is marked recent and every other stored name loses the mark, so the next
    // InitWindow fills this account.
    std::vector<std::string> names;
    ListUserNames(m_db, names);
    for (const std::string& stored : names) SetRecentLogin(m_db, stored, stored == name);
}

void CLoginWnd::ShowErrorBar(const std::string& text) {
    // The bar goes into the parent of mainLayout, not into mainLayout itself; if that parent is
    // missing or is not a container, no bar is shown.
    CControlUI* main = m_PaintManager.FindControl("mainLayout");
    CControlUI* parent = main ? main->GetParent() : nullptr;
    auto* container = As<CContainerUI>(parent);
    if (!container) return;
    // Every error adds a bar at the same place; the newest lies on top.
    auto* bar = new CTextUI;
    bar->ApplyAttributeList(kErrorBar);
    bar->SetText(text);
    bar->SetName("errorBar");
    // The container takes the bar when Add succeeds; on failure it is deleted here.
    if (!container->Add(bar)) delete bar;
}

void CLoginWnd::ToggleUserList() {
    CControlUI* layout = m_PaintManager.FindControl("listLayout");
    if (!layout) return;
    // A visible list is just hidden, without a rebuild, so the button toggles.
    if (layout->IsVisible()) {
        layout->SetVisible(false);
        return;
    }
    layout->SetVisible(true);
    auto* list = m_PaintManager.FindControlAs<CContainerUI>("userList");
    if (!list) return;
    // The rows are rebuilt from the store on each opening, so they follow the database, including
    // deletions, and not the m_users snapshot.
    list->RemoveAll();
    std::vector<std::string> names;
    ListUserNames(m_db, names);
    for (const std::string& name : names) {
        auto* row = new CListContainerElementUI;
        row->ApplyAttributeList(kUserRow);
        auto* nameButton = new CButtonUI;
        nameButton->ApplyAttributeList(kNameButton);
        nameButton->SetText(" " + name);
        auto* deleteButton = new CButtonUI;
        deleteButton->ApplyAttributeList(kDeleteButton);
        row->Add(nameButton);
        row->Add(deleteButton);
        if (!list->Add(row)) delete row;
    }
}

void CLoginWnd::SelectUser(CControlUI* nameButton) {
    // The password comes from m_users, not from the store. A name missing from the snapshot leaves
    // the password edit and the remember option as they were, and with duplicate names the last
    // match wins.
    const std::string name = WithoutLeadingBlanks(nameButton->GetText());
    SetEditText(m_pUserName, name, true);
    for (const StoredUser& user : m_users) {
        if (user.name != name) continue;
        if (user.remember) {
            SetEditText(m_pPassword, user.password, false);
            SetSelected("rememberpassword", true);
        } else {
            SetEditText(m_pPassword, "", false);
            SetSelected("rememberpassword", false);
        }
    }
    if (CControlUI* layout = m_PaintManager.FindControl("listLayout")) layout->SetVisible(false);
}

void CLoginWnd::DeleteUser(CControlUI* deleteButton) {
    CControlUI* rowControl = deleteButton->GetParent();
    auto* row = As<CContainerUI>(rowControl);
    if (!row || row->GetCount() == 0) return;
    // The name is taken from the row's first item, the name button.
    const std::string name = WithoutLeadingBlanks(row->GetItemAt(0)->GetText());
    CControlUI* parent = row->GetParent();
    auto* list = As<CContainerUI>(parent);
    // Written with the namespace because inside this member an unqualified DeleteUser would name
    // the member itself. The store entry is deleted even when the row has no list parent; only the
    // on-screen removal depends on one.
    vell::DeleteUser(m_db, name);
    if (list) list->Remove(row);
}

void CLoginWnd::OnRememberClicked() {
    const std::string name = m_pUserName ? m_pUserName->GetText() : std::string();
    // The option changes its state after this notification.
    if (IsSelected("rememberpassword")) {
        SetSelected("autologin", false);
        ClearRemember(m_db, name);
    } else {
        SetRemember(m_db, name);
    }
}

void CLoginWnd::OnAutoLoginClicked() {
    const std::string name = m_pUserName ? m_pUserName->GetText() : std::string();
    // Not yet checked means it is being checked. Remember is checked too, because InitWindow
    // submits automatically only for an auto-login account that has a stored password.
    if (!IsSelected("autologin")) {
        SetSelected("rememberpassword", true);
        SetAutoLogin(m_db, name);
    } else {
        ClearAutoLogin(m_db, name);
    }
}

void CLoginWnd::OnSetFocus(CControlUI* control) {
    const std::string name = control ? control->GetName() : std::string();
    // The flag is set when the list button loses focus. The next focus then decides: the list
    // stays open only when focus moved into one of its row buttons, and otherwise it closes.
    if (m_bListFocusLost) {
        if (CControlUI* layout = m_PaintManager.FindControl("listLayout"))
            layout->SetVisible(name == "selectUser" || name == "deleteUser");
        m_bListFocusLost = false;
    }
    if (name == "username") ShowNameHint(false);
    else if (name == "password") ShowPasswordHint(false);
}

void CLoginWnd::OnKillFocus(CControlUI* control) {
    const std::string name = control ? control->GetName() : std::string();
    if (name == "listBtn") {
        // Remembered here and resolved by the setfocus that follows, since the list's own buttons
        // take focus when clicked.
        m_bListFocusLost = true;
    } else if (name == "username" && m_pUserName) {
        const std::string text = m_pUserName->GetText();
        if (text.empty()) {
            ShowNameHint(true);
        } else {
            // Leaving the name edit with text fills that account's remembered password from the
            // snapshot; an empty name shows the hint instead.
            FillRememberedPassword(text);
        }
    } else if (name == "password" && m_pPassword && m_pPassword->GetText().empty()) {
        ShowPasswordHint(true);
    }
}

void CLoginWnd::FillRememberedPassword(const std::string& name) {
    for (const StoredUser& user : m_users) {
        // Accounts that are not remembered leave the password edit as typed.
        if (user.name == name && user.remember) {
            SetEditText(m_pPassword, user.password, false);
            SetSelected("rememberpassword", true);
        }
    }
}

void CLoginWnd::ShowNameHint(bool show) {
    if (m_pUserName) m_pUserName->SetBkImage(show ? kNameHint : "");
}

void CLoginWnd::ShowPasswordHint(bool show) {
    if (m_pPassword) m_pPassword->SetBkImage(show ? kPasswordHint : "");
}

// A filled edit never shows its hint, which would lie under the text.
void CLoginWnd::SetEditText(CEditUI* edit, const std::string& text, bool isName) {
    if (!edit) return;
    edit->SetText(text);
    // The hint is shown only for an empty edit that does not have focus, so clearing the edit
    // being typed in never puts a hint under the caret.
    bool hint = text.empty() && !edit->IsFocused();
    if (isName) ShowNameHint(hint);
    else ShowPasswordHint(hint);
}

bool CLoginWnd::IsSelected(const char* option) const {
    auto* opt = m_PaintManager.FindControlAs<COptionUI>(option);
    // A missing option counts as unselected.
    return opt && opt->IsSelected();
}

void CLoginWnd::SetSelected(const char* option, bool selected) {
    // A missing option is ignored.
    if (auto* opt = m_PaintManager.FindControlAs<COptionUI>(option)) opt->Selected(selected);
}

}  // namespace vell
