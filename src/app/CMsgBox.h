#pragma once
// The program's message box: a caption, a text and one or two buttons, run modally. The answer
// goes to the caller's result variable; the box deletes itself after its last message.
#include <string>

#include "MessagePrompt.h"
#include "WindowImplBase.h"

namespace vell {

class CMsgBox : public WindowImplBase {
public:
    // `type` is a MsgBoxType; any other number gives an error box and then a box without
    // buttons. `result` must outlive the box; a click writes 3 to 6 there.
    CMsgBox(std::string text, std::string caption, int type, int* result);

    void Notify(TNotifyUI& msg) override;

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    std::string m_sText;
    std::string m_sCaption;
    int m_nType;
    int* m_pResult;
};

// Shows a box owned by `parent` (or none) modally and returns what closed it: 3 OK, 4 Yes, 5 No,
// 6 Cancel or closed in any other way.
MsgBoxResult ShowMessageBox(const std::string& text, const std::string& caption, int type, HWND parent = nullptr);

}  // namespace vell
