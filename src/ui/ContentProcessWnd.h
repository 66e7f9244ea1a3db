#pragma once
// The app details window: name, price and free presentations of a new app, its picture (the
// picture pane) and its books (the book list pane). Locking checks the three values and runs
// the lock task behind the progress window; only a successful lock closes the window, and the
// main window then shows the new app.
#include <string>

#include "app/WindowImplBase.h"
#include "book/CThreadLockBookList.h"

namespace vell {

class CBookListWnd;
class MainFrame;
class PictureWnd;
struct ProtectionPlan;

class ContentProcessWnd : public WindowImplBase {
public:
    static constexpr const char* kClassName = "ContentProcessWnd";

    explicit ContentProcessWnd(MainFrame* mainWindow);
    ~ContentProcessWnd() override;

    void Notify(TNotifyUI& msg) override;
    // The main window's key filter hands every key here while this window is open: Tab moves
    // from the name to the price to the presentations.
    LRESULT HandleKeyDown(WPARAM key, bool& handled);
    // The first failing check's message, or empty when the three values pass (already trimmed).
    static std::string CheckValues(const std::string& name, const std::string& price, const std::string& presentations);
    static std::string Trim(const std::string& text);
    // The question a book's lock plan asks before the lock, or empty when it locks as chosen:
    // no XHTML page to encrypt, every chapter free, or a chapter the lock cannot keep apart.
    static std::string LockQuestion(const ProtectionPlan& plan);
    // Why a lock failed, in the publisher's words; a failure of one book names it by its
    // position (from 0) and title.
    static std::string LockFailureText(LockFailure kind, int book = -1, const std::string& title = {});

    PictureWnd* Picture() const { return m_pPicture; }
    CBookListWnd* BookList() const { return m_pBookList; }
    void GoBack();
    void LockApp();

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleDefaultKey(WPARAM wParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void CreateChildWindows();
    bool ValidateAndLock();
    void CloseAll();
    std::string Text(const char* name) const;

    MainFrame* m_pMain;
    PictureWnd* m_pPicture;
    CBookListWnd* m_pBookList;
    HWND m_hMain = nullptr;
    std::string m_sLockUserId;
    bool m_bLocked = false;
    bool m_bPictureWindow = false;  // the pane has a window, which deletes it when it goes
    bool m_bBookListWindow = false;
    LockFailure m_lockFailure = LockFailure::None;
    int m_nLockFailedBook = -1;
};

}  // namespace vell
