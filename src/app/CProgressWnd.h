#pragma once
// The modal progress window shown while a background task runs: a looping animation and a line
// of text. The owner creates the object, hands it to the task, and shows it with ShowProgress;
// the task's completion message reaches the owner, whose handler closes it. The object deletes
// itself after its last message.
#include <string>

#include "WindowImplBase.h"

namespace vell {

class CProgressWnd : public WindowImplBase {
public:
    // Places the animation and the label for the window's current size and sets the text.
    void SetProgressText(const std::string& text);
    // The number of the frame the next tick shows (1 to 13; 13 wraps to 1 on the tick).
    int FrameCounter() const { return m_nFrame; }

    void Notify(TNotifyUI& msg) override;

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void PlaceProgress();
    int m_nFrame = 1;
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
