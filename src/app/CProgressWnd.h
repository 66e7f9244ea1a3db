#pragma once
// The modal progress window shown while a background task runs: a looping animation and a line
// of text. The owner creates the object, hands it to the task, and shows it with ShowProgress;
// the task's completion message reaches the owner, whose handler closes it. The object deletes
// itself after its last message.
//
// A task over several books also says how far along it is: a second line under the text,
// "第 n 本，共 m 本", from the WM_BOOK_COUNT messages its BookCount posts. Windows of other
// tasks get none and keep one line.
#include <memory>
#include <string>

#include "BookCount.h"
#include "WindowImplBase.h"

namespace vell {

class CProgressWnd : public WindowImplBase {
public:
    // Places the animation and the label for the window's current size and sets the text.
    void SetProgressText(const std::string& text);
    // The number of the frame the next tick shows (1 to 13; 13 wraps to 1 on the tick).
    int FrameCounter() const { return m_nFrame; }
    // Where a task over several books posts its count; take it on the UI thread.
    std::shared_ptr<BookCount> Count() const { return m_pCount; }

    void Notify(TNotifyUI& msg) override;

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void PlaceProgress();
    void PlaceCount();
    // Shows book n of m under the text; a count that goes backwards, beyond m or to another
    // total is ignored.
    void ShowBookCount(WPARAM n, LPARAM m);
    int m_nFrame = 1;
    std::shared_ptr<BookCount> m_pCount = std::make_shared<BookCount>();
    int m_nBook = 0;
    int m_nBooks = 0;
};

// Creates the window of `progress` (a new CProgressWnd) owned by `owner`, gives it width x height
// centred over `reference`, sets the text and runs it modally; returns once it is closed. The
// object is gone then. A reference without a rectangle centres it on the display instead.
void ShowProgress(CProgressWnd* progress, HWND owner, HWND reference, const std::string& text, int width, int height);

class TaskThread;
// Starts `task` and waits behind `progress` (as ShowProgress) until the task's completion
// message closes it. When the task cannot start, both are deleted and false comes back.
bool RunTaskWithProgress(TaskThread* task, CProgressWnd* progress, HWND owner, HWND reference, const std::string& text,
                         int width, int height);

}  // namespace vell
