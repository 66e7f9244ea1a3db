#include "support/app/WindowTestKit.h"

#include <gtest/gtest.h>

#include "support/platform/TempDir.h"
#include "toolkit/CControlUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/InputInjection.h"
#include "toolkit/WindowApi.h"

namespace vell::test {

ScriptedSteps::ScriptedSteps(std::vector<Step> steps, unsigned periodMs, unsigned limitMs)
    : steps_(std::move(steps)), ticksLeft_(limitMs / periodMs + 1) {
    handle_ = RegisterWindowHandle(this);
    SetTimer(handle_, 1, periodMs);
}

ScriptedSteps::~ScriptedSteps() { UnregisterWindowHandle(handle_); }

LRESULT ScriptedSteps::OnMessage(UINT message, WPARAM, LPARAM) {
    // A step that pumps messages itself must not see the next tick run a step inside it.
    if (message != WM_TIMER || Finished() || timedOut_ || running_) return 0;
    if (ticksLeft_-- == 0) {
        timedOut_ = true;
        ADD_FAILURE() << "scripted step " << next_ << " never finished";
        KillTimer(handle_, 1);
        PostQuitMessage(0);
        return 0;
    }
    // Input a step pushed is handled before the next step looks: a slow step (a screenshot)
    // can let the timer fall due again before the loop took the events.
    if (InputInjection::IsPending(InputInjection::Pending::Everything)) return 0;
    running_ = true;
    bool done = steps_[next_]();
    running_ = false;
    if (done) ++next_;
    if (Finished()) KillTimer(handle_, 1);
    return 0;
}

HWND FindTopWindow(const std::string& title) {
    HWND focus = GetFocusWindow();
    if (focus && GetWindowText(GetTopLevelWindow(focus)) == title) return GetTopLevelWindow(focus);
    // Without focus, look for it under the middle of its SDL window.
    for (Uint32 id = 4096; id-- > 1;) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (!w || title != SDL_GetWindowTitle(w)) continue;
        int x, y, cx, cy;
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &cx, &cy);
        HWND hwnd = WindowFromPoint(POINT{x + cx / 2, y + cy / 2});
        if (hwnd && GetWindowText(hwnd) == title) return hwnd;
    }
    return nullptr;
}

CControlUI* FindControlIn(HWND hwnd, const std::string& name) {
    CPaintManagerUI* manager = CPaintManagerUI::FromWindow(hwnd);
    return manager ? manager->FindControl(name) : nullptr;
}

POINT CentreOf(const CControlUI* control) {
    const RECT& rc = control->GetPos();
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

void InjectMouseMove(HWND hwnd, POINT pt) {
    HWND top = GetTopLevelWindow(hwnd);
    ASSERT_TRUE(InputInjection::HasSdlWindow(top));
    InputInjection::Move(top, pt);
}

void InjectClick(HWND hwnd, POINT pt, int clicks) {
    HWND top = GetTopLevelWindow(hwnd);
    ASSERT_TRUE(InputInjection::HasSdlWindow(top));
    InjectMouseMove(hwnd, pt);
    for (int n = 1; n <= clicks; ++n) {
        InputInjection::Press(top, pt, true, n);
        InputInjection::Press(top, pt, false, n);
    }
}

void InjectKey(HWND hwnd, SDL_Keycode key, Uint16 modifiers) {
    HWND top = GetTopLevelWindow(hwnd);
    ASSERT_TRUE(InputInjection::HasSdlWindow(top));
    InputInjection::KeyPress(top, key, modifiers);
}

std::filesystem::path Screenshot(HWND hwnd, const std::string& name) {
    // The programs live in <build>/bin; the pictures go beside that folder.
    auto folder = BinaryFolder().parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    auto path = folder / (name + ".png");
    EXPECT_TRUE(SaveWindowImage(hwnd, path.string())) << path;
    return path;
}

void ResetQuit() { MessageQueue::ForThisThread()->ClearQuit(); }

}  // namespace vell::test

namespace vell::test {

std::string TestWindowSkin(const std::string& roundCorner) {
    std::string corner = roundCorner.empty() ? "" : " roundcorner=\"" + roundCorner + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Window size=\"300,200\" caption=\"0,0,0,40\" sizebox=\"5,5,5,5\"" +
           corner +
           ">\n"
           "  <Font id=\"0\" name=\"WenQuanYi Micro Hei\" size=\"13\" default=\"true\"/>\n"
           "  <VerticalLayout bkcolor=\"#FFFFFFFF\">\n"
           "    <HorizontalLayout height=\"40\" bkcolor=\"#FFE8ECF2\">\n"
           "      <Label name=\"title\" text=\"窗口标题\" width=\"100\" textpadding=\"10,0,0,0\"/>\n"
           "      <Control name=\"spacer\"/>\n"
           "      <Option name=\"opt\" text=\"选项\" width=\"50\"/>\n"
           "      <Button name=\"btn\" text=\"按钮\" width=\"60\" bkcolor=\"#FF3B82F0\" textcolor=\"#FFFFFFFF\"/>\n"
           "    </HorizontalLayout>\n"
           "    <Label name=\"body\" text=\"正文\" align=\"center\"/>\n"
           "  </VerticalLayout>\n"
           "</Window>\n";
}

// Every window test runs without a display unless the person running it chose a video driver,
// and the window system is shut down after the last test, so leak checks see only real leaks.
class WindowSystemEnvironment : public ::testing::Environment {
public:
    void TearDown() override { CPaintManagerUI::Term(); }
};

const bool kWindowSystemSetUp = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    ::testing::AddGlobalTestEnvironment(new WindowSystemEnvironment);
    return true;
}();

}  // namespace vell::test
