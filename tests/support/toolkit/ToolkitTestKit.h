#pragma once
// Helpers for the toolkit's own tests: a window built from skin text that records what it is
// told, SDL input pushed the way a person's hands make it, and screenshots.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/CControlUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/UIInterfaces.h"

namespace vell::test {

// A plain toolkit window (no window base) whose control tree comes from skin text. It records
// notifications as "type:name" and the messages it receives.
class SkinWindow : public CWindowWnd, public INotifyUI {
public:
    explicit SkinWindow(std::string skin) : skin_(std::move(skin)) {}
    ~SkinWindow() override;

    CPaintManagerUI pm;
    std::vector<std::string> notes;
    std::vector<MSG> messages;
    std::function<void(TNotifyUI&)> onNotify;
    // Runs before the window's own processing; true: handled.
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT&)> onMessage;
    bool* destroyed = nullptr;

    // Creates the window visible at the given screen position with the skin's size.
    HWND CreateAt(int x, int y, HWND parent = nullptr, DWORD style = WS_VISIBLE | WS_POPUP);
    CControlUI* Find(const std::string& name) { return pm.FindControl(name); }
    void Notify(TNotifyUI& msg) override;
    bool Received(UINT message) const;

protected:
    std::string GetWindowClassName() const override { return "VellToolkitTest"; }
    UINT GetClassStyle() const override { return CS_DBLCLKS; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hwnd) override;

private:
    std::string skin_;
};

// Skin text of a window: width x height and the body (controls inside a root layout).
std::string WindowSkin(int width, int height, const std::string& body, const std::string& windowAttributes = "");

// A test of one skin window: made at `at`, drawn and its notes cleared before each case, and
// any quit request of a case cleared after it.
class SkinWindowTest : public ::testing::Test {
protected:
    explicit SkinWindowTest(std::string skin, POINT at = POINT{0, 0}) : wnd(std::move(skin)), at_(at) {}
    void SetUp() override;
    void TearDown() override;

    SkinWindow wnd;
    HWND hwnd = nullptr;

private:
    POINT at_;
};

// Pushed SDL input, in client co-ordinates of a top-level window.
Uint32 SdlWindowId(HWND hwnd);
void PushMouseMove(HWND hwnd, int x, int y);
void PushMouseButton(HWND hwnd, int x, int y, bool down, int clicks = 1, Uint8 button = SDL_BUTTON_LEFT);
void PushClick(HWND hwnd, int x, int y, int clicks = 1);
void PushWheel(HWND hwnd, int x, int y, int notches);
void PushKey(HWND hwnd, SDL_Keycode key, Uint16 mods = KMOD_NONE, bool down = true);
void PushText(HWND hwnd, const std::string& text);
void PushComposition(HWND hwnd, const std::string& text);
void PushWindowEvent(HWND hwnd, Uint8 event);
void PushDrop(HWND hwnd, const std::vector<std::string>& files);
// Handles everything pending (events, posted messages, due timers) and draws.
void Pump();
// Pumps until `done` holds or the limit passes; whether it held. Waits on what happens rather
// than on a fixed time, which a loaded machine stretches.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Waits until the thread (a gettid() value) sleeps in the kernel, as a loop does that waits
// for input or a message; gives up after ten seconds.
void WaitUntilAsleep(pid_t tid);

// screenshots/<name>.png in the build folder; the path written.
std::filesystem::path Screenshot(HWND hwnd, const std::string& name);
// One pixel of a window's composed image as 0xAARRGGBB.
std::uint32_t PixelAt(HWND hwnd, int x, int y);

void ClearQuit();

}  // namespace vell::test
