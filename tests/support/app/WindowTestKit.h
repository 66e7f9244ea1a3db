#pragma once
// Drives real toolkit windows in tests the way a person does: SDL mouse and key events pushed
// into the event queue, dispatched by whatever message loop runs (modal ones included). Steps
// run one per tick of a short timer, so a test can act on a window that a modal call created.
#include <SDL.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageQueue.h"
#include "toolkit/CControlUI.h"
#include "toolkit/UIDefs.h"

namespace vell::test {

class ScriptedSteps : public MessageTarget {
public:
    // A step returns true when it is done, false to be tried again on the next tick.
    using Step = std::function<bool()>;
    // After `limitMs` without finishing, the script posts the quit message so that no modal
    // loop keeps a failing test waiting for ever.
    explicit ScriptedSteps(std::vector<Step> steps, unsigned periodMs = 25, unsigned limitMs = 10000);
    ~ScriptedSteps() override;
    bool Finished() const { return next_ >= steps_.size(); }
    bool TimedOut() const { return timedOut_; }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    unsigned ticksLeft_;
    bool timedOut_ = false;
    bool running_ = false;
    HWND handle_;
};

// A step that does `f` and is done at once.
inline ScriptedSteps::Step Do(std::function<void()> f) {
    return [f] {
        f();
        return true;
    };
}

// The newest shown top-level toolkit window with this title, or nullptr.
HWND FindTopWindow(const std::string& title);
// A named control of a window, or nullptr.
CControlUI* FindControlIn(HWND hwnd, const std::string& name);
POINT CentreOf(const CControlUI* control);

// Input in client co-ordinates of a top-level window.
void InjectMouseMove(HWND hwnd, POINT pt);
void InjectClick(HWND hwnd, POINT pt, int clicks = 1);
void InjectKey(HWND hwnd, SDL_Keycode key, Uint16 modifiers = KMOD_NONE);

// Saves the window as screenshots/<name>.png in the build folder; the path written.
std::filesystem::path Screenshot(HWND hwnd, const std::string& name);

// Clears a quit request left by a test, so the next loop runs.
void ResetQuit();

}  // namespace vell::test

#include "app/WindowImplBase.h"

namespace vell::test {

// A window of the program's kind whose skin is written by the test into its own folder.
// It records notifications and the messages it is sent; it deletes itself after its last
// message when made with `selfDeleting`.
class SkinnedTestWindow : public WindowImplBase {
public:
    SkinnedTestWindow(std::filesystem::path skinFolder, bool selfDeleting = false)
        : folder_(std::move(skinFolder)), selfDeleting_(selfDeleting) {}
    void Notify(TNotifyUI& msg) override {
        notes.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
    }
    std::vector<std::string> notes;
    // Runs on messages the test wants to catch before the base dispatch; true: handled.
    std::function<bool(UINT, WPARAM, LPARAM)> onMessage;
    bool* destroyedFlag = nullptr;

protected:
    std::string GetWindowClassName() const override { return "VellTestWnd"; }
    std::string GetSkinFolder() override { return folder_.string() + "/"; }
    std::string GetSkinFile() override { return "test_wnd.xml"; }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        if (onMessage && onMessage(uMsg, wParam, lParam)) return 0;
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
    void OnFinalMessage(HWND hWnd) override {
        WindowImplBase::OnFinalMessage(hWnd);
        if (destroyedFlag) *destroyedFlag = true;
        if (selfDeleting_) delete this;
    }

private:
    std::filesystem::path folder_;
    bool selfDeleting_;
};

// The test window's skin: 300 x 200, a size box of 5 on every side, a caption band 40 high that
// holds a label, a spacer, an option and a button, and a body below. `roundCorner` is the
// attribute's value, or empty for none.
std::string TestWindowSkin(const std::string& roundCorner);

}  // namespace vell::test
