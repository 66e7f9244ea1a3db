#pragma once
// The modal registration window: an e-mail address or mobile number and a password twice,
// checked here and sent by the registration task; a successful registration signs the new
// publisher in. Its left half shows the sliding introduction pages.
#include <string>

#include "IntroCarousel.h"
#include "SignInSink.h"
#include "app/WindowImplBase.h"

struct sqlite3;

namespace vell {

class CProgressWnd;
class CThreadRegister;

class CRegisterWnd : public WindowImplBase {
public:
    // `result` and `sink` must outlive the window. The local database is opened here.
    CRegisterWnd(int* result, SignInSink* sink);
    ~CRegisterWnd() override;

    void Notify(TNotifyUI& msg) override;
    void Submit();
    // One carousel tick, as timer 2 gives it every 20 ms (tests call it directly).
    void CarouselTick();
    const IntroCarousel& Carousel() const { return m_carousel; }

    static constexpr const char* kClassName = "VellCRegisterWnd";
    static constexpr UINT_PTR kCarouselTimer = 2;

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void OnRegisterDone(CThreadRegister* task);
    void ShowAlert(const std::string& text);
    void SelectPage(int page);
    void ShowIndicators();
    void OnKillFocus(CControlUI* control);

    int* m_pResult;
    SignInSink* m_pSink;
    sqlite3* m_db = nullptr;
    IntroCarousel m_carousel;
    CControlUI* m_pCloseBtn = nullptr;
    CProgressWnd* m_pProgress = nullptr;
};

}  // namespace vell
