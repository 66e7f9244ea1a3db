#pragma once
// The app picture pane of the details window: a 72 x 72 image dropped on it is kept as a PNG
// copy in the temporary folder and shown; the lock takes the picture from that copy.
#include <string>

#include "app/WindowImplBase.h"

namespace vell {

class PictureWnd : public WindowImplBase {
public:
    static constexpr const char* kClassName = "PictureWnd";
    static constexpr int kPictureSize = 72;

    void Notify(TNotifyUI& msg) override;
    // The copy of the accepted picture; empty while none was accepted.
    const std::string& PicturePath() const { return m_sPicturePath; }
    // Accepts the first file as the picture, as a drop does.
    void AcceptPicture(const std::string& file);

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // A pane is not closed by Escape: it lives as long as the details window.
    LRESULT HandleDefaultKey(WPARAM) override { return 0; }
    void OnFinalMessage(HWND hWnd) override;

private:
    std::string m_sPicturePath;
};

}  // namespace vell
