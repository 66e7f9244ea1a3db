#pragma once
// What the login and registration windows share: the creator's result variable and sink, the
// local database, the close button and the button that switches to the other form, Enter and
// the submit button, and the credentials task behind the progress window up to its outcome.
// Each form adds its own fields, what it stores after success and how it shows a refusal.
#include <string>

#include "SignInSink.h"
#include "app/WindowImplBase.h"
#include "service/NetTransport.h"

struct sqlite3;

namespace vell {

class CProgressWnd;
class CThreadSendCredentials;

class SignInForm : public WindowImplBase {
public:
    ~SignInForm() override;

    // Checks the fields and starts the form's task; nothing while one is running.
    virtual void Submit() = 0;

protected:
    struct Shape {
        const char* submit;  // the button that submits: "loginbtn"
        const char* other;   // the button that switches to the other form
        SignInOutcome otherOutcome;
        UINT doneMessage;  // the completion message of the form's task
    };
    // `result` and `sink` must outlive the window. The local database is opened here; a store
    // that does not open leaves the form without remembered accounts.
    SignInForm(int* result, SignInSink* sink, Shape shape);

    // Finds the close button; forms that extend InitWindow call it first.
    void InitWindow() override;
    // Enter submits exactly once, here, so the edit does not also report it; every other key
    // still reaches the focused edit, but none is handled at the window level; a double click
    // on the caption does not maximise; the system Close command writes "quit" and closes (the
    // window base then posts the quit message, so it is not taken). The task's completion
    // message ends the task.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // The clicks and keys both forms treat alike; true when it took the notification.
    bool HandleFormNotify(TNotifyUI& msg);

    // Runs the task behind a progress window with the text; a task that cannot start is shown
    // as the client's own failure "-100".
    void StartTask(CThreadSendCredentials* task, const std::string& waitText, int width, int height);
    bool TaskRunning() const { return m_pProgress != nullptr; }
    // Writes the outcome for the creator and closes the window.
    void Finish(SignInOutcome outcome);

    // The account as typed, which the sink is told after success.
    virtual std::string Account() const = 0;
    // After a successful request, before the window closes.
    virtual void OnSucceeded(const std::string& account) = 0;
    // The text for a status other than "0"; the client's own outcomes have texts of their own.
    virtual std::string RefusalText(const std::string& status, NetTransport::ClientOutcome own) const = 0;
    virtual void ShowRefusal(const std::string& status, const std::string& text) = 0;

    int* m_pResult;
    SignInSink* m_pSink;
    sqlite3* m_db = nullptr;

private:
    void OnTaskDone(CThreadSendCredentials* task);

    Shape m_shape;
    CControlUI* m_pCloseBtn = nullptr;
    CProgressWnd* m_pProgress = nullptr;
};

}  // namespace vell
