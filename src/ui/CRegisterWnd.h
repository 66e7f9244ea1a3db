#pragma once
// The modal registration window: an e-mail address or mobile number and a password twice,
// checked here and sent by the registration task; a successful registration signs the new
// publisher in. Its left half shows the sliding introduction pages.
#include <string>

#include "IntroCarousel.h"
#include "SignInForm.h"

namespace vell {

class CRegisterWnd : public SignInForm {
public:
    // `result` and `sink` must outlive the window. The local database is opened here.
    CRegisterWnd(int* result, SignInSink* sink);

    void Notify(TNotifyUI& msg) override;
    void Submit() override;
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
    std::string Account() const override;
    void OnSucceeded(const std::string& account) override;
    std::string RefusalText(const std::string& status, NetTransport::ClientOutcome own) const override;
    void ShowRefusal(const std::string& status, const std::string& text) override;

private:
    std::string TextOf(const char* name) const;
    void ShowAlert(const std::string& text);
    void SelectPage(int page);
    void ShowIndicators();
    void OnKillFocus(CControlUI* control);

    IntroCarousel m_carousel;
};

}  // namespace vell
